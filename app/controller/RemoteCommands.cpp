// TmForm's commands over an SFTP session: the connect (host key, login), the remote list
// and its directories, a new directory, a new name, deletions of files and trees, and
// the keep-alive. They run through the transfer interface (TFileServer) on the session's
// own thread while the window goes on (TRemoteSession); FTP keeps its own command
// sequences in the other files.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

#include "app/controller/AppStrings.h"
#include "base/IdResourceStrings.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"
#include "transfer/TreeWalk.h"

namespace plovik::app {

namespace {

// The directory above an absolute remote path ("/" stays "/").
std::string ParentOf(const std::string& APath)
{
    const std::string path = NormalizePath(APath);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The login of an address without a user: the local user's name, as ssh takes it.
std::string LocalUserName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return std::string();
}

TEntryKind KindOf(TServerEntryKind AKind)
{
    return AKind == sekDirectory ? ekDirectory : AKind == sekFile ? ekFile : ekUnknown;
}

} // namespace

bool TmForm::RemoteConnected() const { return FRemote != nullptr && FRemote->Server().Connected(); }

bool TmForm::SftpWanted()
{
    if (FSiteConnect)
        return FSiteConnect->Protocol == spSFTP;
    // An address that cannot be used fails here, as it would for FTP.
    return ReadHostField(FView->EditText(efHost)).Scheme == fasSFTP;
}

std::string TmForm::WorkingDirectory() { return FRemote != nullptr ? FRemoteDirectory : FidFTP->CurrentDirectory(); }

void TmForm::RemotePump()
{
    FView->ProcessMessages();
    if (FStopRequested || FCloseRequested) {
        FStopThrown = true;
        throw ECommandStopped();
    }
}

void TmForm::RemoteRun(const std::string& ASent, const std::function<void(TFileServer&)>& AOperation,
                       const std::function<std::string()>& AAnswer)
{
    // A name of the server may hold a line end: one line whatever it holds.
    const std::string sent = PrintableText(ASent, TMessageLog::MaxLineLength) + "\n";
    FLog.Sent(sent.data(), sent.size());
    try {
        FRemote->Run(AOperation);
    } catch (const ECommandStopped&) {
        throw;
    } catch (const std::exception& e) {
        const std::string answer = PrintableText(Format(AppStrings::LogSftpAnswer, {ErrorOnOneLine(e)})) + "\n";
        FLog.Received(answer.data(), answer.size());
        throw;
    }
    const std::string answer = PrintableText(AAnswer ? AAnswer() : std::string(AppStrings::LogSftpOk)) + "\n";
    FLog.Received(answer.data(), answer.size());
}

TTrustChoice TmForm::AskHostKey(const TSftpHostKey& AKey)
{
    const THostKeyQuestion question{AKey};
    FLog.Status(question.Caption() + ": " + AKey.Host + " (" + AKey.KeyType + " " + AKey.Fingerprint + ")");
    const TTrustChoice choice = FView->AskHostKey(question);
    if (choice == tcRefuse)
        FRefusedHost = AKey.Host;
    else
        FAcceptedHostKey = AKey.Fingerprint;
    return choice;
}

void TmForm::RemoteConnect()
{
    const THostField field = ReadHostField(FView->EditText(efHost));
    if (field.HasLogin)
        FView->SetEditText(efLogin, field.Login);
    if (field.HasPassword)
        FView->SetEditText(efPassword, field.Password);
    TSftpServerSettings settings;
    settings.Host = field.Host;
    settings.Port = field.Port != 0 ? field.Port : TIdFTPAddress::DefaultPort(fasSFTP);
    settings.User = FView->EditText(efLogin);
    settings.Password = FView->EditText(efPassword);
    // The path of an sftp:// address is relative to the login directory, as for ftp://.
    std::string path = field.Path.empty() ? std::string() : field.Path.substr(1);
    if (FSiteConnect) {
        settings.Port = FSiteConnect->Port;
        settings.User = FSiteConnect->Login;
        settings.Password = FSitePassword;
        path = FSiteConnect->RemoteDirectory;
    }
    if (settings.User.empty())
        settings.User = LocalUserName();
    settings.KnownHostsFile = FSftpOptions.KnownHostsFile;
    settings.KeyFile = FSftpOptions.KeyFile;
    settings.UseAgent = FSftpOptions.UseAgent;
    settings.AgentSocket = FSftpOptions.AgentSocket;
    settings.ConnectTimeout = FConnectTimeout;
    settings.ReadTimeout = ReplyTimeout();
    // Through the proxy an FTP connection would take (the site's or the program's); the
    // queue's sessions copy it.
    if (!ConnectionSocks(FSiteConnect ? &*FSiteConnect : nullptr, settings.Socks))
        return;
    FAcceptedHostKey.clear();
    FRemoteSettings = settings;

    // What the session asks runs on the window's thread, in the window's dialogs.
    settings.OnHostKey = [this](TObject*, const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer) {
        FRemote->OnWindowThread([&] {
            const TTrustChoice choice = AskHostKey(AKey);
            VAnswer = choice == tcAlways ? hkaAcceptAlways : choice == tcOnce ? hkaAcceptOnce : hkaRefuse;
        });
    };
    settings.OnPassphrase = [this](TObject*, const std::string& AKeyFile, std::string& VPassphrase, bool& VGiven) {
        FRemote->OnWindowThread(
            [&] { VGiven = FView->AskPassword(Format(AppStrings::KeyPassphrasePrompt, {AKeyFile}), VPassphrase); });
    };
    // The password answers the first prompt that hides what is typed; any other prompt,
    // and that one asked again (the password was wrong), goes to the user.
    auto passwordUsed = std::make_shared<bool>(false);
    const std::string password = settings.Password;
    const std::string host = settings.Host;
    settings.OnPrompt = [this, passwordUsed, password, host](TObject*, const std::string&, const std::string& APrompt,
                                                             bool AEcho, std::string& VAnswer, bool& VGiven) {
        if (!AEcho && !password.empty() && !*passwordUsed) {
            *passwordUsed = true;
            VAnswer = password;
            VGiven = true;
            return;
        }
        const std::string question = Format(AppStrings::ServerPrompt, {host, Trim(PrintableText(APrompt, 200))});
        FRemote->OnWindowThread([&] {
            VGiven = AEcho ? FView->AskName(AppStrings::ServerPromptCaption, question, VAnswer)
                           : FView->AskPassword(question, VAnswer);
        });
    };
    // The session's account of the connect, in the log (never a secret: it names keys
    // and methods, not passwords).
    settings.OnPrepare = [this](TSftpClient& AClient) {
        AClient.SetOnLog([this](TObject*, const std::string& ALine) {
            // None while the session goes (its end says "Disconnecting" too).
            if (FRemote != nullptr && !FRemote->Server().Connected())
                FRemote->Post([this, ALine] { FLog.Status(Format(AppStrings::LogSsh, {ALine})); });
        });
    };
    FRemote = std::make_unique<TRemoteSession>(std::make_unique<TSftpFileServer>(settings), [this] { RemotePump(); });
    const std::string status = Format(RSStatusConnecting, {settings.Host});
    FView->SetStatusText(status);
    FLog.Status(status);
    std::string home;
    FRemote->Run([&home](TFileServer& AServer) {
        AServer.Connect();
        home = static_cast<TSftpFileServer&>(AServer).Client()->RealPath(".");
    });
    FView->SetStatusText(RSStatusConnected);
    FLog.Status(RSStatusConnected);
    FKinds.Clear();
    FSettings.SetConnection({settings.Host, settings.Port, settings.User, fasSFTP});
    FRemoteDirectory = home.empty() ? std::string("/") : home;
    ShowEncryption();
    QueueLoggedIn();
    CheckStop();
    if (!path.empty())
        RemoteOpenStartPath(path[0] == '/' ? path : JoinPath(FRemoteDirectory, path));
    else
        RefreshList();
}

void TmForm::RemoteOpenStartPath(const std::string& APath)
{
    TServerEntry entry;
    bool found = false;
    std::exception_ptr refused;
    try {
        RemoteRun(Format(AppStrings::LogSftpStat, {APath}),
                  [&](TFileServer& AServer) { found = AServer.Stat(APath, entry); });
    } catch (const ECommandStopped&) {
        throw;
    } catch (const ESftpStatusError&) {
        refused = std::current_exception();
    }
    std::string select;
    if (found && entry.Kind == sekDirectory) {
        RemoteList(NormalizePath(APath));
        return;
    }
    if (found) {
        // A file: shown selected in its directory.
        FRemoteDirectory = ParentOf(APath);
        select = BaseName(APath);
    }
    RefreshList();
    for (int i = 0; i < FRemoteItems.Count() && !select.empty(); ++i)
        if (FRemoteItems[i] == select) {
            FView->SelectRemoteItem(i);
            FView->SetRemoteDown(true);
            return;
        }
    // Neither a directory nor a file: the login stands, and the server's answer shows.
    if (refused)
        std::rethrow_exception(refused);
    throw ESftpNoSuchFile(SftpStatusNoSuchFile, Format(RSSftpNoSuchFile, {RSSftpOpStat, APath}));
}

void TmForm::RemoteList(const std::string& ADirectory)
{
    if (!RemoteConnected())
        return;
    std::vector<TServerEntry> entries;
    // Where a link leads (followed): what the window marks it as, and the file it leads to.
    std::vector<TEntryKind> followed;
    std::vector<TServerEntry> targets;
    RemoteRun(
        Format(AppStrings::LogSftpList, {ADirectory}),
        [&](TFileServer& AServer) {
            entries = AServer.List(ADirectory, true);
            targets.resize(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                const TServerEntry& entry = entries[i];
                followed.push_back(entry.Kind == sekLink && IsPlainName(entry.Name) &&
                                           AServer.Stat(JoinPath(ADirectory, entry.Name), targets[i])
                                       ? KindOf(targets[i].Kind)
                                       : KindOf(entry.Kind));
            }
        },
        [&] { return Format(AppStrings::LogSftpEntries, {int64_t(entries.size())}); });
    CheckStop();
    FRemoteDirectory = ADirectory;
    FRemoteLinks.clear();
    std::vector<TPaneEntry> shown;
    shown.reserve(entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        TServerEntry& entry = entries[i];
        // A name that is not one plain name would lead out of the directory.
        if (!IsPlainName(entry.Name)) {
            FLog.Failure(Format(AppStrings::UnsafeRemoteName, {PrintableText(entry.Name, 200)}));
            continue;
        }
        if (entry.Kind == sekLink)
            FRemoteLinks.insert(entry.Name);
        if (followed[i] != ekUnknown)
            FKinds.Learn(ADirectory, entry.Name, followed[i]);
        // The pane marks what a link leads to. A link to a file has the file's size and
        // time (the link's own are those of the path it holds): what a copy of it gets, and
        // what the comparison compares, as an FTP server's MLSD shows it.
        if (followed[i] == ekDirectory)
            entry.Kind = sekDirectory;
        else if (entry.Kind == sekLink && followed[i] == ekFile) {
            entry.Size = targets[i].Size;
            entry.ModifiedTime = targets[i].ModifiedTime;
        }
        shown.push_back(std::move(entry));
    }
    ShowRemoteEntries(OrderRemoteEntries(TPaneListing::Of(shown)));
}

void TmForm::RemoteNavigate()
{
    const std::string entry = SelectedRemoteEntry();
    const std::string target =
        entry == AppStrings::ParentEntry ? ParentOf(FRemoteDirectory) : JoinPath(FRemoteDirectory, entry);
    try {
        TServerEntry found;
        bool exists = false;
        RemoteRun(Format(AppStrings::LogSftpStat, {target}),
                  [&](TFileServer& AServer) { exists = AServer.Stat(target, found); });
        if (!exists || found.Kind != sekDirectory) {
            FKinds.Learn(target, ekFile);
            return;
        }
        FKinds.Learn(target, ekDirectory);
        RemoteList(target);
        CompareAfterRefresh();
    } catch (const ECommandStopped&) {
        throw;
    } catch (...) {
        // As over FTP, a directory that cannot be entered is passed over in silence; a
        // session that is lost is not.
        if (!RemoteConnected())
            throw;
    }
    CheckStop();
}

void TmForm::RemoteMakeDirectory(const std::string& APath)
{
    RemoteRun(Format(AppStrings::LogSftpMakeDirectory, {APath}),
              [&](TFileServer& AServer) { AServer.MakeDirectory(APath); });
}

void TmForm::RemoteRename(const std::string& AFrom, const std::string& ATo)
{
    RemoteRun(Format(AppStrings::LogSftpRename, {AFrom, ATo}),
              [&](TFileServer& AServer) { AServer.Rename(AFrom, ATo); });
}

void TmForm::BrowsingRun(const std::string& ASent, const std::function<void(TFileServer&)>& AOperation)
{
    if (FRemote != nullptr) {
        RemoteRun(ASent, AOperation);
        return;
    }
    TFtpFileServer browsing(FidFTP.get());
    AOperation(browsing);
}

bool TmForm::StatRemoteEntry(const std::string& APath, TServerEntry& VEntry)
{
    bool found = false;
    BrowsingRun(Format(AppStrings::LogSftpStat, {APath}),
                [&](TFileServer& AServer) { found = AServer.Stat(APath, VEntry); });
    // A server without MLST is probed with CWD, which leaves the login directory.
    if (FRemote == nullptr)
        FidFTP->ChangeDirectory(FRemoteDirectory);
    return found;
}

void TmForm::RemoteDelete(const std::vector<std::string>& ANames)
{
    for (size_t n = 0; n < ANames.size(); ++n) {
        const std::string& name = ANames[n];
        const std::string path = JoinPath(FRemoteDirectory, name);
        try {
            if (name == AppStrings::ParentEntry)
                throw Exception(AppStrings::CannotDeleteParent);
            CheckPlainName(name);
            // A link is removed itself, never what it leads to.
            if (FRemoteLinks.count(name) != 0 || FKinds.Kind(path) != ekDirectory) {
                RemoteRun(Format(AppStrings::LogSftpRemove, {path}),
                          [&](TFileServer& AServer) { AServer.DeleteFile(path); });
                continue;
            }
            // The tree, read whole first (its entries in the order they go: each
            // directory after what it holds), then asked about when it is not empty. What
            // the walk refused ends this entry.
            std::vector<std::pair<std::string, bool>> order;
            RemoteRun(Format(AppStrings::LogSftpList, {path}),
                      [&](TFileServer& AServer) {
                          for (const TTreeEntry& entry : RemoteTreeToRemove(AServer, path)) {
                              if (entry.Refusal == trUnsafeName)
                                  throw ETransferUnsafeName(entry.Name);
                              if (entry.Refusal != trNone)
                                  throw Exception(entry.Reason);
                              order.emplace_back(entry.Path, entry.Directory);
                          }
                      },
                      [&] { return Format(AppStrings::LogSftpEntries, {int64_t(order.size() - 1)}); });
            int files = 0;
            int directories = 0;
            for (const auto& [entry, directory] : order)
                ++(directory ? directories : files);
            if (order.size() > 1 && !ConfirmTreeDelete(name, files, directories - 1))
                continue;
            for (const auto& [entry, directory] : order) {
                const std::string& at = entry;
                RemoteRun(Format(directory ? AppStrings::LogSftpRemoveDirectory : AppStrings::LogSftpRemove, {at}),
                          [&, directory = directory](TFileServer& AServer) {
                              if (directory)
                                  AServer.RemoveDirectory(at);
                              else
                                  AServer.DeleteFile(at);
                          });
            }
            FKinds.Forget(path);
        } catch (const ECommandStopped&) {
            throw;
        } catch (const EBatchStopped&) {
            throw;
        } catch (const std::exception& e) {
            // A lost session ends the command; a refused entry is put to the user.
            if (!RemoteConnected() || ANames.size() == 1)
                throw;
            if (!ContinueAfterFailure(name, ErrorOnOneLine(e), n + 1 < ANames.size()))
                return;
        }
    }
}

void TmForm::RemoteKeepAlive()
{
    try {
        // Any answer shows the server is there.
        RemoteRun(Format(AppStrings::LogSftpStat, {FRemoteDirectory}), [this](TFileServer& AServer) {
            TServerEntry entry;
            AServer.Stat(FRemoteDirectory, entry);
        });
    } catch (const ECommandStopped&) {
        throw;
    } catch (const std::exception& e) {
        FLog.Failure(e.what());
        RemoteFailed();
        if (FRemote == nullptr)
            FView->SetOutcome(AppStrings::OutcomeDropped, true);
    }
}

void TmForm::RemoteFailed()
{
    if (FRemote != nullptr && !FRemote->Server().Connected())
        RemoteClose();
}

void TmForm::RemoteClose()
{
    if (FRemote == nullptr)
        return;
    try {
        // Quiet when the session is gone already (after an abort too); libssh's goodbye
        // does not wait for an answer.
        FRemote->Server().Disconnect();
    } catch (...) {
    }
    FRemote.reset();
    FRemoteLinks.clear();
    FAcceptedHostKey.clear();
    FRemoteSettings = TSftpServerSettings();
    idFTPDisconnected(nullptr);
}

TFileServerFactory TmForm::RemoteServerFactory() const
{
    if (!RemoteConnected())
        return nullptr;
    TSftpServerSettings settings = FRemoteSettings;
    // The key the user took once is taken again on these connections, and only that one;
    // a key taken always is in the known hosts file already.
    const std::string accepted = FAcceptedHostKey;
    settings.OnHostKey = [accepted](TObject*, const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer) {
        VAnswer = !accepted.empty() && AKey.Fingerprint == accepted ? hkaAcceptOnce : hkaRefuse;
    };
    return [settings] { return std::make_unique<TSftpFileServer>(settings); };
}

} // namespace plovik::app
