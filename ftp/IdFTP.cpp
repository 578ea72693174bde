/*
 * Sends an FTP client's control commands and turns their replies into values, and sets up the
 * component and its settings. Methods given a path build their line with CommandLine and pass it
 * to SendCommand with the codes they accept. The reply is then read from LastReply, so it must be
 * used before another command goes out. What the server announces through FEAT is kept in
 * FFeatures, which RequireMachineListing consults before machine listings; SendTypeAndFeatures
 * fills it during the login by handing its second reply to TakeFeatures.
 */
#include "ftp/IdFTP.h"

#include <exception>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTPMachineList.h"
#include "platform/SysUtils.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// Proxy settings

void TIdFtpProxySettings::Assign(const TPersistent* ASource)
{
    // The cast yields null for a null source or one of another class, and the base class then
    // deals with it before any field has changed.
    const auto* source = dynamic_cast<const TIdFtpProxySettings*>(ASource);
    if (source == nullptr) {
        TPersistent::Assign(ASource);
        return;
    }
    FProxyType = source->FProxyType;
    FHost = source->FHost;
    FUserName = source->FUserName;
    FPassword = source->FPassword;
    FPort = source->FPort;
}

// ---------------------------------------------------------------------------------
// Construction

TIdFTP::TIdFTP(TComponent* AOwner) : TIdTCPClient(AOwner)
{
    SetPort(21);
    FPassive = false;
    FDataPort = 0;
    FDataPortMin = 0;
    FDataPortMax = 0;
    FTransferType = ftBinary;
    FLoginReply = std::make_unique<TIdRFCReply>();
    FListingLines = std::make_unique<TStringList>();
    FResumeSupported = false;
    FResumeProbed = false;
    FProxySettings = std::make_unique<TIdFtpProxySettings>();
    FPendingReplyTimeout = 5000;
    FDataIdleTimeout = 0;
    FDataAcceptTimeout = 0;
    // The field's initializer in the class is 0, which means no limit, so this line is what puts
    // the bound of 268,435,456 bytes in place.
    FMaxListingSize = int64_t(256) * 1024 * 1024;
}

TIdFTP::~TIdFTP()
{
    // The field stays Id_INVALID_SOCKET until a wake descriptor exists, so a component that never
    // had one closes nothing.
    if (FWakeDescriptor != Id_INVALID_SOCKET && TheStack != nullptr)
        TheStack->CloseWake(FWakeDescriptor);
    FListingLines.reset();
    FLoginReply.reset();
    FParsedListing.reset();
    FProxySettings.reset();
}

std::string TIdFTP::CommandLine(const std::string& AWord, const std::string& AArgument)
{
    // A line break inside the argument would end the command early: "a", CR, LF, "DELE b" would
    // reach the server as two commands.
    CheckCommandText(AArgument);
    return AWord + " " + AArgument;
}

void TIdFTP::SendTypeCommand()
{
    SendCommand(FTransferType == ftASCII ? "TYPE A" : "TYPE I", TIdReplyCodes{200});
}

void TIdFTP::SetTransferType(TIdFTPTransferType AValue)
{
    if (AValue == FTransferType)
        return;
    // A data connection means a transfer is running under the current type, so the request is
    // dropped and the field keeps its value.
    if (DataConnection() != nullptr)
        return;
    // Stored before the send because SendTypeCommand reads the field. Without a connection the
    // value just waits for the login to send it.
    FTransferType = AValue;
    if (IsConnected())
        SendTypeCommand();
}

void TIdFTP::SetProxySettings(const TIdFtpProxySettings* AValue)
{
    FProxySettings->Assign(AValue);
}

void TIdFTP::SetParsedListing(TIdFTPListItems* AValue)
{
    // The listing held before is deleted here, so AValue must not be that same object.
    FParsedListing.reset(AValue);
}

void TIdFTP::SetOnParseCustomListFormat(TIdOnParseCustomListFormat AValue)
{
    FOnParseCustomListFormat = std::move(AValue);
    // AValue has been moved from by now, so the existing listing gets its copy from the field.
    if (FParsedListing)
        FParsedListing->SetCustomParseHandler(FOnParseCustomListFormat);
}

// ---------------------------------------------------------------------------------
// Directory and file commands

std::string TIdFTP::CurrentDirectory()
{
    SendCommand("PWD", TIdReplyCodes{257});
    // A reply such as 257 "/pub" is current directory carries the path between the quotes. A reply
    // without text passes an empty string on instead of indexing an empty list.
    return ExtractQuoted(LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string());
}

void TIdFTP::ChangeDirectory(const std::string& APath)
{
    SendCommand(CommandLine("CWD", APath), TIdReplyCodes{200, 250});
}

void TIdFTP::ChangeToParent()
{
    SendCommand("CDUP", TIdReplyCodes{200, 250});
}

void TIdFTP::DeleteRemoteFile(const std::string& APath)
{
    SendCommand(CommandLine("DELE", APath), TIdReplyCodes{250});
}

void TIdFTP::MakeDir(const std::string& APath)
{
    // RFC 959 answers MKD with 257; 250, its generic "file action done", says the same.
    SendCommand(CommandLine("MKD", APath), TIdReplyCodes{257, 250});
}

void TIdFTP::RemoveDir(const std::string& APath)
{
    SendCommand(CommandLine("RMD", APath), TIdReplyCodes{250});
}

void TIdFTP::Rename(const std::string& AOldPath, const std::string& ANewPath)
{
    const std::string from = CommandLine("RNFR", AOldPath);
    const std::string to = CommandLine("RNTO", ANewPath);
    // 350 means the server is waiting for the new name; any other code raises here and RNTO is
    // never sent.
    SendCommand(from, static_cast<int16_t>(350));
    SendCommand(to, static_cast<int16_t>(250));
}

int16_t TIdFTP::SendQuote(const std::string& ALine)
{
    CheckCommandText(ALine);
    return SendCommand(ALine, static_cast<int16_t>(-1));
}

// ---------------------------------------------------------------------------------
// Commands of today's servers

const TIdFTPFeatures& TIdFTP::RequestFeatures()
{
    if (FFeatures.Known())
        return FFeatures;
    // SendCommand completes before TakeFeatures is entered, so LastReply already holds the FEAT
    // reply there.
    return TakeFeatures(SendCommand("FEAT", static_cast<int16_t>(-1)));
}

const TIdFTPFeatures& TIdFTP::TakeFeatures(int16_t ACode)
{
    // RFC 2389: a server without FEAT answers 500 or 502, and so announces nothing.
    if (ACode == 500 || ACode == 502) {
        FFeatures.SetNone();
        return FFeatures;
    }
    if (ACode != 211)
        RaiseReplyError();
    // Parsed before the option is sent, since the reply to OPTS replaces the one in LastReply.
    FFeatures.Assign(ParseFeatureReply(*LastReply()));
    // RFC 2640 servers may send names in another code until asked; servers that always
    // use UTF-8 may refuse the option (pyftpdlib answers 501), so any answer will do.
    if (FFeatures.Has("UTF8"))
        SendCommand("OPTS UTF8 ON", static_cast<int16_t>(-1));
    return FFeatures;
}

void TIdFTP::SendTypeAndFeatures()
{
    std::vector<std::unique_ptr<TIdRFCReply>> replies;
    SendCommands({FTransferType == ftASCII ? "TYPE A" : "TYPE I", "FEAT"}, replies);
    if (replies[0]->NumericCode() != 200) {
        // Both replies have been read by now and LastReply holds FEAT's, so the refused TYPE reply
        // is put back for RaiseReplyError to report.
        LastReply()->Assign(replies[0].get());
        RaiseReplyError();
    }
    TakeFeatures(static_cast<int16_t>(replies[1]->NumericCode()));
}

namespace {

// The text of a one-line reply; a reply of more lines raises EIdFTPMalformedReply.
std::string OneLineReplyText(const TIdRFCReply* AReply, const char* ACommand)
{
    // Both the raw lines and the parsed text must count exactly one, so a value is never picked
    // out of a longer reply.
    const TStrings& lines = AReply->ReceivedLines();
    if (lines.Count() != 1 || AReply->Text().Count() != 1)
        throw EIdFTPMalformedReply(
            Format(RSFTPMalformedReply, {std::string(ACommand), ReplyExcerpt(lines.Count() > 0 ? lines[0] : "")}));
    return AReply->Text()[0];
}

} // namespace

int64_t TIdFTP::Size(const std::string& APath)
{
    SendCommand(CommandLine("SIZE", APath), static_cast<int16_t>(213));
    return ParseSizeReplyText(OneLineReplyText(LastReply(), "SIZE"));
}

TDateTime TIdFTP::ModifiedTime(const std::string& APath)
{
    SendCommand(CommandLine("MDTM", APath), static_cast<int16_t>(213));
    // Blanks after the time are tolerated; anything else the parser rejects raises with an excerpt
    // of the reply.
    const std::string text = TrimRight(OneLineReplyText(LastReply(), "MDTM"));
    TDateTime value = 0;
    if (!TryParseMachineTime(text, value))
        throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string("MDTM"), ReplyExcerpt(text)}));
    return value;
}

void TIdFTP::RequireMachineListing(const char* ACommand)
{
    RequestFeatures();
    // RFC 3659, 7.8: MLST in FEAT announces both MLST and MLSD.
    if (!FFeatures.Has("MLST"))
        throw EIdFTPUnsupportedFeature(Format(RSFTPFeatureNotSupported, {std::string(ACommand)}));
    if (FMLSTFactsChosen)
        return;
    // Set before OPTS goes out, so the choice is made once even if that command fails.
    FMLSTFactsChosen = true;
    // The facts the listing items use; a server sends by default only those it marks
    // with "*" (pyftpdlib keeps unix.mode back, others the unique id).
    static const char* const Used[] = {"type",      "size",       "modify",     "perm",     "unique",
                                       "unix.mode", "unix.owner", "unix.group", "unix.uid", "unix.gid"};
    std::string chosen;
    bool more = false;
    // Facts already on are kept in the list because OPTS replaces the server's whole selection.
    // With "type*;size*;unix.mode;lang;" and no caller's list, chosen becomes
    // "type;size;unix.mode;" and more turns true through unix.mode. With "type*;size*;lang;" more
    // stays false and nothing is sent.
    for (const TIdMLSTFact& fact : ParseMLSTFacts(FFeatures.Params("MLST"))) {
        bool used = false;
        if (FMachineListFacts.empty())
            for (const char* name : Used)
                used = used || fact.Name == name;
        else
            for (const std::string& name : FMachineListFacts)
                used = used || SameText(fact.Name, name);
        if (fact.Enabled || used)
            chosen += fact.Name + ";";
        more = more || (used && !fact.Enabled);
    }
    // RFC 3659, 7.9: the server answers with the facts it will send; whatever it
    // answers, the listing works with the facts that come.
    if (more)
        SendCommand("OPTS MLST " + chosen, static_cast<int16_t>(-1));
}

void TIdFTP::MachineListEntry(const std::string& APath, TIdFTPListItem* ADest)
{
    // Built first so that a path with forbidden characters raises before FEAT or OPTS is sent.
    const std::string line = APath.empty() ? std::string("MLST") : CommandLine("MLST", APath);
    RequireMachineListing("MLST");
    SendCommand(line, static_cast<int16_t>(250));
    // RFC 3659, 7.2: "250-" text, the entry opened by one blank, then the "250" line.
    const TStrings& lines = LastReply()->ReceivedLines();
    // An accepted reply is "250-Listing", " type=file;size=5; a.txt", "250 End". The emptiness
    // test must precede the look at the first character.
    if (lines.Count() != 3 || lines[1].empty() || lines[1][0] != ' ')
        throw EIdFTPMalformedReply(Format(
            RSFTPMalformedReply, {std::string("MLST"), ReplyExcerpt(lines.Count() > 1 ? lines[1] : lines[0])}));
    // Only the one leading blank is dropped, leaving "type=file;size=5; a.txt"; blanks in the name
    // itself survive.
    ParseMachineListEntry(lines[1].substr(1), ADest, "MLST");
}

} // namespace plovik
