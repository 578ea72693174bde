// TmForm's "Kopiuj adres" and "Właściwości": an entry's address without the password, and
// its size, time and permissions, which the server (SITE CHMOD, SFTP's setstat) or chmod
// (locally) change.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "ftp/IdFTPMachineList.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::app {

namespace {

// Every byte but the unreserved ones (and "/" where AKeepSlash) as %XX.
std::string PercentEncoded(const std::string& AText, bool AKeepSlash)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned because isalnum is undefined for negative values and a
    // negative char would index before the start of digits. Text in UTF-8 is encoded byte by byte:
    // a space (0x20) gives "%20", and "ó" (0xC3 0xB3) gives "%C3%B3".
    for (unsigned char c : AText) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (AKeepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Pads to three digits and uses a fourth only when a setuid, setgid or sticky bit is set: 0644
// gives "644", 5 gives "005", 04755 gives "4755".
std::string OctalOf(unsigned AMode)
{
    char text[8];
    std::snprintf(text, sizeof text, AMode > 0777 ? "%04o" : "%03o", AMode);
    return text;
}

// Day 25569 of TDateTime is 1 January 1970, so 25569.5 gives 43200. A time held in days can fall a
// hair short of the whole second; the added microsecond keeps floor from dropping it to the second
// before. Floor, unlike a plain cast, also rounds times before 1970 downwards.
int64_t SecondsOf(TDateTime ATime) { return static_cast<int64_t>(std::floor((ATime - 25569.0) * 86400.0 + 1e-6)); }

} // namespace

// The gate before text is parsed as a mode: "644" and "0755" pass, "0o644", "888" and the empty
// text do not. What passes is at most 7777 octal, so the stoul and stol calls behind it can
// neither throw nor overflow.
bool IsOctalMode(const std::string& AMode)
{
    return (AMode.size() == 3 || AMode.size() == 4) && AMode.find_first_not_of("01234567") == std::string::npos;
}

// Brings the forms servers use to the digits the dialog edits; an empty result means the mode is
// unknown. Letters other than r, w, x and the dash in their places, such as the "s" of
// "rwsr-xr-x", also give the empty text rather than a mode with a bit lost.
std::string OctalModeOf(const std::string& APermissions)
{
    // pyftpdlib writes its unix.mode fact as Python does octal numbers: "0o644".
    if (APermissions.size() > 2 && APermissions.compare(0, 2, "0o") == 0)
        return OctalModeOf(APermissions.substr(2));
    // A leading zero says nothing, so "0644" becomes "644", while "4755" keeps its special bits.
    if (IsOctalMode(APermissions))
        return APermissions.size() == 4 && APermissions[0] == '0' ? APermissions.substr(1) : APermissions;
    // "rwxr-xr-x", possibly after a type letter ("drwxr-xr-x").
    const std::string text = APermissions.size() == 10 ? APermissions.substr(1) : APermissions;
    if (text.size() != 9)
        return std::string();
    // Position i stands for bit 8 - i, the owner's read bit first. "rwxr-xr-x" sets bits 8, 7, 6,
    // 5, 3, 2 and 0, which is 0755.
    unsigned mode = 0;
    static const char letters[] = "rwx";
    for (size_t i = 0; i < 9; ++i) {
        if (text[i] == letters[i % 3])
            mode |= 1u << (8 - i);
        else if (text[i] != '-')
            return std::string();
    }
    return OctalOf(mode);
}

// ---- The address ----

std::string EntryAddress(TIdFTPAddressScheme AScheme, const std::string& AUser, const std::string& AHost,
                         int32_t APort, const std::string& APath)
{
    const char* scheme = AScheme == fasSFTP    ? "sftp"
                         : AScheme == fasFTPS  ? "ftps"
                         : AScheme == fasFTPES ? "ftpes"
                                               : "ftp";
    std::string address = std::string(scheme) + "://";
    // An SSH login always names its user; an FTP one all but the anonymous login.
    if (!AUser.empty() && (AScheme == fasSFTP || (AUser != "anonymous" && AUser != "ftp")))
        address += PercentEncoded(AUser, false) + "@";
    // A numeric IPv6 host has colons of its own; the brackets keep them apart from the colon
    // before the port.
    address += AHost.find(':') != std::string::npos ? "[" + AHost + "]" : AHost;
    // Explicit TLS starts on the plain FTP port, so an ftpes address is measured against the
    // default port of ftp. Only a port that differs is written out.
    const TIdFTPAddressScheme portScheme = AScheme == fasSFTP || AScheme == fasFTPS ? AScheme : fasFTP;
    if (APort != TIdFTPAddress::DefaultPort(portScheme))
        address += ":" + std::to_string(APort);
    // A path from the root: its first "/" as %2F, so the address does not read as relative
    // to the login directory.
    address += !APath.empty() && APath.front() == '/' ? "/%2F" + PercentEncoded(APath.substr(1), true)
                                                      : "/" + PercentEncoded(APath, true);
    return address;
}

void TmForm::Kopiujadres1Click()
{
    if (FRemoteDirectory.empty())
        return;
    std::string path = FRemoteDirectory;
    // With the local pane in use, nothing selected, or the "[..]" line selected, the address stays
    // that of the remote directory itself.
    const int index = FView->RemoteDown() ? FView->RemoteItemIndex() : -1;
    if (index >= 0 && index < FRemoteItems.Count() && FRemoteItems.Strings(index) != AppStrings::ParentEntry)
        path = JoinPath(FRemoteDirectory, FRemoteItems.Strings(index));
    // FRemote is set for an SFTP session, whose login is in FRemoteSettings; otherwise FidFTP
    // knows the user, host and port.
    if (FRemote != nullptr)
        FView->SetClipboardText(
            EntryAddress(fasSFTP, FRemoteSettings.User, FRemoteSettings.Host, FRemoteSettings.Port, path));
    else
        FView->SetClipboardText(EntryAddress(FScheme == fasFTPS || FScheme == fasFTPES ? FScheme : fasFTP,
                                             FidFTP->Username(), FidFTP->Host(), FidFTP->Port(), path));
}

// ---- Properties ----

void TmForm::Wlasciwosci1Click()
{
    TEntryProperties properties;
    if (!FView->RemoteDown()) {
        const TLocalEntry entry = SelectedLocalEntries().front();
        properties.Name = entry.Name;
        properties.Path = JoinPath(FView->LocalDirectory(), entry.Name);
        // stat follows a link, as chmod below does, so the mode shown is the one a change would
        // replace.
        struct stat st {};
        if (::stat(properties.Path.c_str(), &st) != 0)
            throw Exception(Format(AppStrings::ModeRefused, {SysErrorMessage(errno)}));
        properties.Directory = S_ISDIR(st.st_mode);
        properties.Size = properties.Directory ? -1 : static_cast<int64_t>(st.st_size);
        properties.ModifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        // The mask drops the file type bits: 0100644 is shown as "644".
        properties.Mode = OctalOf(st.st_mode & 07777);
        // An id without an account gives null, and the owner is then left unset; the group is
        // treated alike.
        if (const passwd* user = ::getpwuid(st.st_uid))
            properties.Owner = user->pw_name;
        if (const group* group = ::getgrgid(st.st_gid))
            properties.Group = group->gr_name;
        properties.ModeChangeable = true;
        // The handler holds its own copy of the path, so it does not depend on this method's
        // locals.
        const std::string path = properties.Path;
        FView->ShowProperties(properties, [this, path](const std::string& AMode) {
            if (!IsOctalMode(AMode))
                return TModeChange{false, false, AppStrings::ModeBad};
            // The digits are read in base 8: "755" becomes 0755, not decimal 755.
            if (::chmod(path.c_str(), static_cast<mode_t>(std::stoul(AMode, nullptr, 8))) != 0)
                return TModeChange{false, false, Format(AppStrings::ModeRefused, {SysErrorMessage(errno)})};
            FView->RefreshLocalList();
            return TModeChange{true, false, Format(AppStrings::ModeChanged, {AMode})};
        });
        return;
    }
    // Set as the last step of each branch that has read the entry, so the "[..]" line, which
    // returns early, opens no dialog.
    bool read = false;
    RunCommand([&] {
        const std::string name = SelectedRemoteEntry();
        if (name == AppStrings::ParentEntry)
            return;
        properties.Remote = true;
        properties.Name = name;
        properties.Path = JoinPath(FRemoteDirectory, name);
        // A first answer from the kinds learned so far. SFTP and MLST replace it; without them it
        // stands, and decides whether SIZE and MDTM are asked.
        properties.Directory = FKinds.Kind(properties.Path) == ekDirectory;
        if (FRemote != nullptr) {
            ReadRemoteProperties(properties);
            CheckStop();
            read = true;
            return;
        }
        const TIdFTPFeatures& features = FidFTP->RequestFeatures();
        if (features.Has("MLST")) {
            TIdFTPListItems items;
            TIdFTPListItem* item = items.Add();
            FidFTP->MachineListEntry(properties.Path, item);
            properties.Directory = item->EntryKind() == fekDirectory;
            if (item->HasFact("size") && !properties.Directory)
                properties.Size = item->EntrySize();
            // A modify fact that does not parse leaves the time as it was, unknown.
            TDateTime time = 0;
            if (item->HasFact("modify") && TryParseMachineTime(item->Fact("modify"), time))
                properties.ModifiedTime = SecondsOf(time);
            properties.Mode = OctalModeOf(item->Fact("unix.mode"));
            properties.Permissions = item->Fact("perm");
            // The owner's name is preferred, with the numeric id as the fallback; the same goes
            // for the group.
            properties.Owner = item->HasFact("unix.owner") ? item->Fact("unix.owner") : item->Fact("unix.uid");
            properties.Group = item->HasFact("unix.group") ? item->Fact("unix.group") : item->Fact("unix.gid");
        } else if (!properties.Directory) {
            // SIZE and MDTM where the server has them; a refusal leaves the value unknown.
            try {
                if (features.Has("SIZE"))
                    properties.Size = FidFTP->Size(properties.Path);
                if (features.Has("MDTM"))
                    properties.ModifiedTime = SecondsOf(FidFTP->ModifiedTime(properties.Path));
            } catch (const EIdProtocolReplyError&) {
            }
        }
        CheckStop();
        read = true;
    });
    if (!read)
        return;
    const std::string key = ServerKey();
    // ChangeRemoteMode adds a server's key to FChmodRefused once it finds that permissions cannot
    // be changed there; from then on the field is off for all entries of that server.
    properties.ModeChangeable = std::find(FChmodRefused.begin(), FChmodRefused.end(), key) == FChmodRefused.end();
    if (!properties.ModeChangeable)
        properties.ModeNote = FRemote != nullptr ? AppStrings::ModeNotSupportedSftp : AppStrings::ModeNotSupported;
    const std::string path = properties.Path;
    FView->ShowProperties(properties, [this, path](const std::string& AMode) { return ChangeRemoteMode(path, AMode); });
}

// Fills the properties from one stat of the path over SFTP. Mode is derived from the permission
// text and may be empty, while Permissions keeps the text as received. A missing entry is thrown
// as an error, so the caller never reaches the dialog.
void TmForm::ReadRemoteProperties(TEntryProperties& VProperties)
{
    TServerEntry entry;
    // What a link leads to, as the pane shows it and a change of mode changes it.
    if (!StatRemoteEntry(VProperties.Path, entry))
        throw ESftpNoSuchFile(SftpStatusNoSuchFile, Format(RSSftpNoSuchFile, {RSSftpOpStat, VProperties.Path}));
    VProperties.Directory = entry.Kind == sekDirectory;
    VProperties.Size = VProperties.Directory ? -1 : entry.Size;
    VProperties.ModifiedTime = entry.ModifiedTime;
    VProperties.Permissions = entry.Permissions;
    VProperties.Mode = OctalModeOf(entry.Permissions);
    VProperties.Owner = entry.Owner;
    VProperties.Group = entry.Group;
}

// Every outcome comes back as a TModeChange, with standard exceptions turned into its message. The
// first flag says the mode was changed; the second is set only when the server has no way to
// change modes, as opposed to refusing this one change.
TModeChange TmForm::ChangeRemoteMode(const std::string& APath, const std::string& AMode)
{
    if (!IsOctalMode(AMode))
        return {false, false, AppStrings::ModeBad};
    // The dialog calls this later, when the session may have ended or another command may be
    // running.
    if (!SessionOpen() || FBusy)
        return {false, false, AppStrings::ModeNotConnected};
    TModeChange result;
    try {
        RunCommand([&] {
            // Stays false without an exception when ChangePermissions reports that the server
            // lacks the operation; a refusal arrives as an exception instead.
            bool changed = false;
            // The server refused this change (an FTP reply, an SFTP status): the dialog says
            // why and the connection stays. A lost connection fails the command.
            const auto refused = [&](const std::exception& AError) {
                result = {false, false, Format(AppStrings::ModeRefused, {ErrorOnOneLine(AError)})};
            };
            // Refusals are caught inside the command, so RunCommand does not see them as its
            // failure. Other errors pass through to the outer catch.
            try {
                BrowsingRun(Format(AppStrings::LogSftpChmod, {AMode, APath}), [&](TFileServer& AServer) {
                    changed = AServer.ChangePermissions(APath, static_cast<int32_t>(std::stol(AMode, nullptr, 8)));
                });
            } catch (const EIdProtocolReplyError& e) {
                refused(e);
                return;
            } catch (const ESftpStatusError& e) {
                refused(e);
                return;
            }
            if (changed) {
                result = {true, false, Format(AppStrings::ModeChanged, {AMode})};
                RefreshList();
            } else {
                // The server cannot change permissions at all: remembered, the field goes off.
                FChmodRefused.push_back(ServerKey());
                result = {false, true,
                          FRemote != nullptr ? AppStrings::ModeNotSupportedSftp : AppStrings::ModeNotSupported};
            }
        });
    } catch (const std::exception& e) {
        return {false, false, Format(AppStrings::ModeRefused, {ErrorOnOneLine(e)})};
    }
    return result;
}

} // namespace plovik::app
