// The FTP client component: control connection, login, directory commands, data
// connections and transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/IdRFCReply.h"
#include "connection/IdTCPClient.h"
#include "ftp/IdFTPCommon.h"
#include "ftp/IdFTPFeatures.h"
#include "ftp/IdFTPList.h"
#include "platform/Classes.h"
#include "platform/Streams.h"
#include "stack/IdStack.h"
#include "socket/IdIOHandlerTLS.h"

namespace plovik {

class TIdSocketHandle;
class TIdIOHandlerSocket;

// Called after a download into a stream has ended normally.
using TIdFtpAfterGet = std::function<void(TObject* ASender, TStream* VStream)>;

// Called when the server refused TLS while it is only wanted (utExplicitOptional), before
// anything goes on in plain text: for AUTH TLS before USER, for PROT P after the login and
// before any data connection. AReply is the server's refusal. VGoOn comes true; false
// stops with EIdFTPTLSRefused (ConnectAndLogin then closes the connection).
using TIdFTPTLSRefusedEvent =
    std::function<void(TObject* ASender, TIdFTPTLSRefusal ARefusal, const TIdRFCReply& AReply, bool& VGoOn)>;

// How the component logs in through an FTP proxy.
class TIdFtpProxySettings : public TPersistent {
public:
    TIdFtpProxySettings() = default;

    // Copies ProxyType, Host, UserName, Password and Port from another
    // TIdFtpProxySettings; other sources refuse.
    void Assign(const TPersistent* ASource) override;

    TIdFtpProxyType ProxyType() const { return FProxyType; }
    void SetProxyType(TIdFtpProxyType AValue) { FProxyType = AValue; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& AValue) { FHost = AValue; }
    // Empty: no login at the proxy.
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& AValue) { FUserName = AValue; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    // Used unchanged, also when 0.
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }

private:
    std::string FHost;
    std::string FUserName;
    std::string FPassword;
    TIdFtpProxyType FProxyType = fpcmNone;
    int32_t FPort = 0;
};

class TIdFTP : public TIdTCPClient {
public:
    explicit TIdFTP(TComponent* AOwner = nullptr);
    ~TIdFTP() override;

    // Connect, read the 220 greeting and, with AAutoLogin, log in, send TYPE and SYST
    // (unless QuerySystem is off), then FEAT when NegotiateFeatures is set, and report
    // "Connection established".
    // Any failure after the connect closes the connection before the error passes on.
    // ATimeout goes to OpenConnection.
    void ConnectAndLogin(bool AAutoLogin = true, int32_t ATimeout = -1);
    // Forgets what the previous connection learnt of its server (features, refused
    // extensions), then connects.
    void OpenConnection(int32_t ATimeout = -1) override;
    // The login for ProxySettings().ProxyType(), then SendTypeCommand (which a login with
    // NegotiateFeatures, without QuerySystem and OnAfterClientLogin, sends with FEAT).
    void SendLogin();
    // Fires OnAfterClientLogin.
    void AfterLogin();
    // TYPE A or TYPE I for TransferType, allowing 200.
    void SendTypeCommand();

    // Directory and file commands; each is one command line and one reply.
    std::string CurrentDirectory();
    void ChangeDirectory(const std::string& APath);
    void ChangeToParent();
    void DeleteRemoteFile(const std::string& APath);
    // MKD, allowing 257 and 250.
    void MakeDir(const std::string& APath);
    // RMD, allowing 250; servers refuse a directory that is not empty.
    void RemoveDir(const std::string& APath);
    // RNFR allowing 350, then RNTO allowing 250. Both names are checked before RNFR
    // goes out, so a bad new name sends nothing.
    void Rename(const std::string& AOldPath, const std::string& ANewPath);
    // Sends ALine unchanged and returns the reply's code; never raises for a code.
    int16_t SendQuote(const std::string& ALine);

    // Transfers.
    // LIST (details) or NLST with the specifier; the text's lines replace ADest (when
    // given) and ListingLines. A NUL in the listing stays in its line (it does not end
    // the listing); a listing past MaxListingSize fails and both lists stay as they were.
    void ListDirectory(TStrings* ADest, const std::string& ASpecifier = std::string(), bool ADetails = false);
    void DownloadToStream(const std::string& APath, TStream* ADest, bool AResume = false);
    // Raises EIdFTPFileAlreadyExists when the local file exists and the flags do not
    // allow writing it.
    void Download(const std::string& ARemotePath, const std::string& ALocalFile, bool AAllowOverwrite = false,
                  bool AResume = false);
    // STOU with an empty name, APPE with AAppend (from the stream's position), else STOR.
    void UploadStream(TStream* ASource, const std::string& ARemoteName, bool AAppend = false);
    void Upload(const std::string& ALocalFile, const std::string& ARemoteName, bool AAppend = false);
    // Asks the server once per component whether it accepts REST.
    bool ProbeRestart();

    // Commands of today's servers.
    // FEAT (RFC 2389), asked at most once per connection: at the login with
    // NegotiateFeatures, else when an operation first needs it (MLSD, MLST) or when
    // called. 500 or 502 means the server announces none. When it announces UTF8,
    // OPTS UTF8 ON follows (RFC 2640), whatever the server answers to it: names stay
    // bytes either way.
    const TIdFTPFeatures& RequestFeatures();
    // SIZE (RFC 3659): the remote file's size in bytes in the current TransferType.
    // A reply other than 213 raises EIdProtocolReplyError.
    int64_t Size(const std::string& APath);
    // MDTM (RFC 3659): the remote file's modification time, in UTC.
    TDateTime ModifiedTime(const std::string& APath);
    // MLSD (RFC 3659) of APath (the working directory when empty): the entries replace
    // ParsedListing and, when given, ADest's items; ListingLines gets the lines.
    // Raises EIdFTPUnsupportedFeature when the server does not announce MLST.
    void MachineListDirectory(TIdFTPListItems* ADest = nullptr, const std::string& APath = std::string());
    // MLSD of APath received and split into its lines, which replace ADest's; no
    // listing item is made and ParsedListing and ListingLines stay as they are. For a
    // caller that reads a big directory a line at a time (ParseMachineListEntry).
    void MachineListLines(TStrings* ADest, const std::string& APath = std::string());
    // MLSD of APath received whole, the bytes as the server sent them; nothing is
    // split or parsed (MachineListingLines, ReadMachineListFacts), and ParsedListing and
    // ListingLines stay as they are. For a caller that reads a big directory in place.
    std::string MachineListText(const std::string& APath = std::string());
    // The same bytes in the stream they were received into (Memory(), Size()): a
    // listing of a hundred megabytes is held once, not copied.
    std::unique_ptr<TMemoryStream> MachineListData(const std::string& APath = std::string());
    // MLST (RFC 3659) of one entry (the working directory when APath is empty) into
    // ADest; the entry's name is the path the server gives.
    void MachineListEntry(const std::string& APath, TIdFTPListItem* ADest);

    virtual void NotifyAfterGet(TStream* AStream);
    // Aborts the transfer in progress; safe from any thread (the window's cancel) and
    // from the transfer's own events. It only wakes the transfer's waits (control
    // replies, connect, accept, data): the thread that runs the transfer sends ABOR,
    // reads every reply still owed and closes the data connection. The transfer then
    // ends without an error and reports ftpAborted "Transfer aborted" (an error of the
    // caller's own, such as an event handler's, still passes on); a download's stream
    // holds what had arrived. Without a transfer in progress it does nothing.
    virtual void AbortTransfer();
    // Wakes every wait of the data connection, if one exists, by shutting its socket
    // down; the transfer's thread closes and frees it.
    virtual void CloseDataConnection();

    // Properties.
    TIdFTPTransferType TransferType() const { return FTransferType; }
    // Sends TYPE at once when connected; ignored while a transfer runs.
    void SetTransferType(TIdFTPTransferType AValue);
    bool Passive() const { return FPassive; }
    void SetPassive(bool AValue) { FPassive = AValue; }
    int32_t DataPort() const { return FDataPort; }
    void SetDataPort(int32_t AValue) { FDataPort = AValue; }
    int32_t DataPortMin() const { return FDataPortMin; }
    void SetDataPortMin(int32_t AValue) { FDataPortMin = AValue; }
    int32_t DataPortMax() const { return FDataPortMax; }
    void SetDataPortMax(int32_t AValue) { FDataPortMax = AValue; }
    TIdFtpProxySettings* ProxySettings() const { return FProxySettings.get(); }
    // Copies AValue into the component's own settings.
    void SetProxySettings(const TIdFtpProxySettings* AValue);
    // Off: passive data connections go to the control connection's peer with the
    // reply's port. On: to the host named in the 227 reply.
    bool UsePassiveReplyHost() const { return FUsePassiveReplyHost; }
    void SetUsePassiveReplyHost(bool AValue) { FUsePassiveReplyHost = AValue; }
    // The longest wait, in ms, for each reply the server still owes when a transfer has
    // not ended by itself (aborted, failed, broken off), and for a late reply to an
    // earlier command before the next command goes out (5000; 0: ReadTimeout applies).
    // After ABOR only the first final reply is waited for: what is still owed then and
    // has not begun to arrive is caught up with at once. Replies that do not come in
    // time are given one NOOP to catch up with; failing that, the control connection is
    // closed and EIdFTPReplyTimeout raised, so the next command never reads an earlier
    // command's reply.
    int32_t PendingReplyTimeout() const { return FPendingReplyTimeout; }
    void SetPendingReplyTimeout(int32_t AValue) { FPendingReplyTimeout = AValue; }
    // The longest a data connection may go without progress, in ms: each receive
    // (EIdReadTimeout), each send (EIdWriteTimeout), and a passive connect's SOCKS
    // replies. 0 (the default): no limit.
    int32_t DataIdleTimeout() const { return FDataIdleTimeout; }
    void SetDataIdleTimeout(int32_t AValue) { FDataIdleTimeout = AValue; }
    // Active mode: the longest wait for the server to open the data connection, in ms
    // (EIdAcceptTimeout). 0 (the default): no limit.
    int32_t DataAcceptTimeout() const { return FDataAcceptTimeout; }
    void SetDataAcceptTimeout(int32_t AValue) { FDataAcceptTimeout = AValue; }
    // The most bytes a listing (LIST, NLST, MLSD) may bring into memory (256 MiB; 0: no
    // limit). A larger one fails with EIdFTPListingTooLarge and the lists keep their
    // content.
    int64_t MaxListingSize() const { return FMaxListingSize; }
    void SetMaxListingSize(int64_t AValue) { FMaxListingSize = AValue; }

    // The control connection's commands are counted against their final replies, so
    // that a reply still owed (after a time-out, an abort) is read before the next
    // command rather than taken for its answer.
    void WriteLine(const std::string& AText = std::string()) override;
    int16_t ReadReply(const TIdReplyCodes& AAllowed = {}) override;
    using TIdTCPClient::SendCommand;
    int16_t SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed) override;
    // Sends the command lines in one write and then reads one final reply for each, in
    // order (RFC 959 servers answer commands in the order they came); each reply is
    // copied into VReplies, whatever its code: the caller judges them. Every line is
    // checked (CR, LF, NUL) before anything is sent. A reply that is not read (a
    // time-out, a lost connection) stays owed and is caught up with before the next
    // command.
    void SendCommands(const std::vector<std::string>& ALines, std::vector<std::unique_ptr<TIdRFCReply>>& VReplies);

    // TLS (RFC 4217). Off by default. Explicit: AUTH TLS after the greeting, then PBSZ 0
    // and PROT after the login; implicit: TLS from the first byte. Without an I/O handler
    // of its own the component creates a TLS handler at connect time. Choosing implicit
    // moves a Port of 21 to 990, and leaving it moves 990 back to 21.
    TIdFTPUseTLS UseTLS() const { return FUseTLS; }
    void SetUseTLS(TIdFTPUseTLS AValue);
    // PROT P (the default) or, only when asked, PROT C; sent once the control
    // connection is encrypted.
    TIdFTPDataProtection DataProtection() const { return FDataProtection; }
    void SetDataProtection(TIdFTPDataProtection AValue) { FDataProtection = AValue; }
    // A PEM file of certificate authorities trusted beside the system's store.
    const std::string& TLSCAFile() const { return FTLSCAFile; }
    void SetTLSCAFile(const std::string& AValue) { FTLSCAFile = AValue; }
    // On (the default): a data stream (download or listing) that ends without TLS's
    // close_notify is an error, since a cut stream would otherwise pass for a whole file.
    bool DataCloseNotifyRequired() const { return FDataCloseNotifyRequired; }
    void SetDataCloseNotifyRequired(bool AValue) { FDataCloseNotifyRequired = AValue; }
    // Called with the server's certificate once per control connection handshake, with
    // the component as sender (see TIdTLSVerifyEvent); data connections accept exactly
    // the certificate the control connection accepted.
    const TIdTLSVerifyEvent& OnVerifyCertificate() const { return FOnVerifyCertificate; }
    void SetOnVerifyCertificate(TIdTLSVerifyEvent AValue) { FOnVerifyCertificate = std::move(AValue); }
    // See TIdFTPTLSRefusedEvent: the place to warn, ask or stop before a login or data in
    // clear text. An error the handler raises passes on as VGoOn false would.
    const TIdFTPTLSRefusedEvent& OnTLSRefused() const { return FOnTLSRefused; }
    void SetOnTLSRefused(TIdFTPTLSRefusedEvent AValue) { FOnTLSRefused = std::move(AValue); }
    // The control connection's TLS handler, or none.
    TIdIOHandlerTLS* TLSHandler() const;
    // The control connection is open and encrypted.
    bool ControlEncrypted() const;
    // Data connections are encrypted (PROT P accepted) on the open, encrypted control connection.
    bool DataEncrypted() const { return FDataEncrypted && ControlEncrypted(); }
    // On (the default): the login asks SYST after TYPE. Off: it is not sent, and
    // SystemDescription stays empty (for a caller that never looks at it).
    bool QuerySystem() const { return FQuerySystem; }
    void SetQuerySystem(bool AValue) { FQuerySystem = AValue; }
    // The MLST facts the caller reads. Empty (the default): every fact the listing items
    // use (type, size, modify, perm, unique, unix.mode, unix.owner, unix.group, unix.uid,
    // unix.gid). OPTS MLST asks for these only when FEAT shows one of them off by default.
    const std::vector<std::string>& MachineListFacts() const { return FMachineListFacts; }
    void SetMachineListFacts(std::vector<std::string> AValue) { FMachineListFacts = std::move(AValue); }
    // Off (the default): the login is USER, PASS, TYPE and SYST alone. On: FEAT follows.
    bool NegotiateFeatures() const { return FNegotiateFeatures; }
    void SetNegotiateFeatures(bool AValue) { FNegotiateFeatures = AValue; }
    // What the server announced in FEAT on this connection; not Known() before it.
    const TIdFTPFeatures& Features() const { return FFeatures; }
    // Active mode over IPv4 announces with EPRT instead of PORT, falling back to PORT
    // when the server refuses it. Over IPv6 EPRT is always used.
    bool UseEPRT() const { return FUseEPRT; }
    void SetUseEPRT(bool AValue) { FUseEPRT = AValue; }

    const std::string& SystemDescription() const { return FSystemDescription; }
    TIdRFCReply* LoginReply() const { return FLoginReply.get(); }
    TStrings* ListingLines() const { return FListingLines.get(); }
    // None except while a transfer runs.
    TIdTCPConnection* DataConnection() const { return FDataConnection.load(); }
    TIdFTPListItems* ParsedListing() const { return FParsedListing.get(); }
    // Takes ownership of AValue (none frees the held listing).
    void SetParsedListing(TIdFTPListItems* AValue);
    bool ResumeProbed() const { return FResumeProbed; }
    bool ResumeSupported() const { return FResumeSupported; }

    // Events.
    const TNotifyEvent& OnAfterClientLogin() const { return FOnAfterClientLogin; }
    void SetOnAfterClientLogin(TNotifyEvent AValue) { FOnAfterClientLogin = std::move(AValue); }
    const TIdCreateFTPList& OnCreateFTPList() const { return FOnCreateFTPList; }
    void SetOnCreateFTPList(TIdCreateFTPList AValue) { FOnCreateFTPList = std::move(AValue); }
    const TIdCheckListFormat& OnCheckListFormat() const { return FOnCheckListFormat; }
    void SetOnCheckListFormat(TIdCheckListFormat AValue) { FOnCheckListFormat = std::move(AValue); }
    const TIdOnParseCustomListFormat& OnParseCustomListFormat() const { return FOnParseCustomListFormat; }
    // Also hands the handler to ParsedListing when one exists.
    void SetOnParseCustomListFormat(TIdOnParseCustomListFormat AValue);
    const TIdFtpAfterGet& OnAfterGet() const { return FOnAfterGet; }
    void SetOnAfterGet(TIdFtpAfterGet AValue) { FOnAfterGet = std::move(AValue); }

protected:
    // PASV, then the 227 reply's host and port.
    void RequestPassive(std::string& VHost, int32_t& VPort);
    // PORT with the listening binding's address and port, allowing 200.
    void AnnouncePort(TIdSocketHandle* ABinding);
    // EPSV (RFC 2428): the port of the 229 reply; any other reply's code is returned
    // with VPort unchanged.
    int16_t RequestExtendedPassive(int32_t& VPort);
    // EPRT (RFC 2428) with the listening binding's address and port; the reply's code.
    int16_t AnnounceExtendedPort(TIdSocketHandle* ABinding);
    // Buffer sizes and work handlers of the control connection onto DataConnection.
    void PrepareDataConnection();
    void ReceiveData(const std::string& ACommand, TStream* ADest, bool AResume);
    void SendData(const std::string& ACommand, TStream* ASource, bool AWholeStream);

private:
    // Core (IdFTP.cpp).
    // Joins a command word and its argument with one blank; refuses CR, LF and NUL.
    static std::string CommandLine(const std::string& AWord, const std::string& AArgument);
    // Asks FEAT when needed; raises EIdFTPUnsupportedFeature when MLST is not
    // announced; asks once per connection for the facts the listing items use.
    void RequireMachineListing(const char* ACommand);
    // The features of the FEAT reply in LastReply (ACode its code), then OPTS UTF8 ON
    // where they announce UTF8.
    const TIdFTPFeatures& TakeFeatures(int16_t ACode);
    // TYPE and FEAT in one write after the login (the login ends with neither SYST nor
    // a handler between them): one round trip fewer.
    void SendTypeAndFeatures();
    // MLSD of APath, received and split into its lines (each one checked for being empty).
    std::vector<std::string> ReceiveMachineListing(const std::string& APath);

    // Connect, login, TLS negotiation (IdFTPLogin.cpp).
    void CheckLoginFields() const;
    void LoginAs(const std::string& AUser, const std::string& APassword);
    void ProxyLogin();
    // Creates (when the component has none) and sets up the control connection's TLS handler.
    void PrepareTLSHandler();
    // AUTH TLS and the handshake, after the greeting.
    void NegotiateTLS();
    // PBSZ 0 and PROT, after the login.
    void NegotiateDataProtection();
    // Asks OnTLSRefused about the refusal in LastReply; raises EIdFTPTLSRefused with
    // AMessage when the handler says stop.
    void AskTLSRefused(TIdFTPTLSRefusal ARefusal, const char* AMessage);

    // Data connections and their TLS (IdFTPDataChannel.cpp).
    // EPSV where it serves, else PASV: the host (empty for EPSV) and port to connect to.
    void RequestPassiveAddress(std::string& VHost, int32_t& VPort);
    // The host a passive data connection goes to; an empty reply host (EPSV) means the
    // control connection's peer.
    std::string PassiveDataHost(const std::string& AReplyHost) const;
    // The control connection runs over IPv6.
    bool ControlIsIPv6() const;
    // EPRT where it serves, else PORT.
    void AnnounceDataPort(TIdSocketHandle* ABinding);
    // A socket handler for a data connection: TLS resuming the control session under
    // PROT P, plain otherwise; SOCKS settings copied from the control connection.
    TIdIOHandlerSocket* NewDataHandler();
    // Makes ADataConnection the DataConnection that an abort reaches.
    void PublishDataConnection(TIdTCPConnection* AData);
    // AInterruptible: an abort may end the connect itself. Not so once the transfer
    // command is on the wire: see OpenPassiveData.
    void OpenPassiveData(const std::string& AHost, int32_t APort, bool AInterruptible);
    void StartActiveData();
    void AcceptActiveData();
    // The data connection stands: its sends get the idle time-out.
    void DataConnected();
    // The data connection's handshake, once the server has answered the transfer command.
    void StartDataTLS();
    void ReleaseDataConnection();

    // Replies owed (IdFTPReplies.cpp).
    // Reads the replies still owed until ALeft remain, each within ATimeout ms; false
    // when one did not come in time. A broken connection is closed and its error passes on.
    bool ReadOwedReplies(int32_t ATimeout, int32_t ALeft = 0);
    // Reads every reply still owed, bounded by PendingReplyTimeout; else resynchronises
    // with NOOP or closes the connection (EIdFTPReplyTimeout).
    void ReadPendingReplies();
    // After ABOR: the first final reply within PendingReplyTimeout, then only the
    // replies that have already begun to arrive; whatever is still owed then is caught
    // up with at once (CatchUpWithNoop).
    void ReadAbortReplies();
    // NOOP, and every reply up to its 200; else the connection is closed and
    // EIdFTPReplyTimeout raised. Each reply within ATimeout ms.
    void CatchUpWithNoop(int32_t ATimeout);
    // A reply has begun to arrive (or the connection has closed), without a wait.
    bool ReplyArrived();
    // Reads the owed replies that have begun to arrive, each within ATimeout ms, and
    // waits for no other; false when a begun one did not end in time. A broken
    // connection is closed and its error passes on.
    bool ReadArrivedReplies(int32_t ATimeout);

    // Transfers (IdFTPTransfers.cpp).
    enum TTransferState { tsIdle, tsRunning, tsFinishing };
    // The data phase of a transfer command up to its first byte, in either mode: the data
    // connection (passive: connected before the command when AConnectFirst, else just
    // after it; active: announced before it, accepted after the preliminary reply), REST
    // ARestartAt unless it is negative, the command, its preliminary reply, the data
    // connection's TLS.
    void OpenDataTransfer(const std::string& ACommand, bool AConnectFirst, int64_t ARestartAt);
    // Writes the transfer command (unless an abort came first).
    void SendTransferCommand(const std::string& ACommand);
    // Raises EIdWaitInterrupted once an abort has been asked for.
    void CheckAbort();
    void BeginTransfer();
    // Ends the part of the transfer that an abort can reach; true when one came.
    bool StopAbortable(TTransferState AState);
    void EndTransfer();
    // The final reply of a transfer that ended by itself.
    void ReadFinalReply();
    // The frame of both engines: the statuses, the data phase, the release of the data
    // connection whatever happened, then the replies still owed. ADest: a download's
    // stream, whose growth shows that the server took the data connection.
    void RunTransfer(const std::function<void()>& ADataPhase, TStream* ADest = nullptr);

    bool FResumeSupported = false;
    std::unique_ptr<TStringList> FListingLines;
    std::unique_ptr<TIdRFCReply> FLoginReply;
    bool FPassive = false;
    bool FResumeProbed = false;
    std::string FSystemDescription;
    TIdFTPTransferType FTransferType = ftBinary;
    std::atomic<TIdTCPConnection*> FDataConnection{nullptr};
    int32_t FDataPort = 0;
    int32_t FDataPortMin = 0;
    int32_t FDataPortMax = 0;
    std::unique_ptr<TIdFTPListItems> FParsedListing;
    TNotifyEvent FOnAfterClientLogin;
    TIdCreateFTPList FOnCreateFTPList;
    TIdCheckListFormat FOnCheckListFormat;
    TIdOnParseCustomListFormat FOnParseCustomListFormat;
    TIdFtpAfterGet FOnAfterGet;
    std::unique_ptr<TIdFtpProxySettings> FProxySettings;
    bool FUsePassiveReplyHost = false;
    // The host the control connection was opened to (the FTP proxy, when one is used).
    std::string FControlHost;
    int32_t FPendingReplyTimeout = 5000;
    int32_t FDataIdleTimeout = 0;
    int32_t FDataAcceptTimeout = 0;
    int64_t FMaxListingSize = 0;
    // Guards DataConnection, the transfer state and the abort request between
    // AbortTransfer (any thread) and the transfer's thread.
    std::mutex FTransferLock;
    TTransferState FTransferState = tsIdle;
    // DataConnection may be interrupted by an abort (it is set up far enough).
    bool FDataReachable = false;
    std::atomic<bool> FAbortRequested{false};
    // Signalled by AbortTransfer; polled with the control socket during a transfer.
    TIdStackSocketHandle FWakeDescriptor = Id_INVALID_SOCKET;
    // The transfer's thread only: commands written minus final replies read, and how
    // far the transfer in progress got.
    int32_t FRepliesOwed = 0;
    // Also read by AbortTransfer: whether a data connection is still to come for a
    // command on the wire.
    std::atomic<bool> FCommandSent{false};
    std::atomic<bool> FDataOpened{false};
    TIdFTPUseTLS FUseTLS = utNone;
    TIdFTPDataProtection FDataProtection = dpPrivate;
    std::string FTLSCAFile;
    bool FDataCloseNotifyRequired = true;
    TIdTLSVerifyEvent FOnVerifyCertificate;
    TIdFTPTLSRefusedEvent FOnTLSRefused;
    bool FDataEncrypted = false;
    bool FNegotiateFeatures = false;
    bool FQuerySystem = true;
    // The login leaves TYPE to SendTypeAndFeatures.
    bool FTypeWithFeatures = false;
    std::vector<std::string> FMachineListFacts;
    bool FUseEPRT = false;
    TIdFTPFeatures FFeatures;
    // Learnt on this connection: the server refused EPSV or EPRT, or was asked for the
    // MLST facts.
    bool FEPSVRefused = false;
    bool FEPRTRefused = false;
    bool FMLSTFactsChosen = false;
};

} // namespace plovik
