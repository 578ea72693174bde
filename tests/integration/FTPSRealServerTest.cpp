// FTP over TLS end to end against a real server: pyftpdlib's TLS handler on loopback,
// with certificates made for this run. Explicit and implicit TLS in passive and active
// mode, byte-exact transfers both ways, resume, abort, each certificate fault, the
// trusted-fingerprint hook, the system's store, optional and required TLS against a
// plain server, PROT C, a server that omits close_notify, and TLS through a real SOCKS
// 5 proxy (microsocks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "socket/IdIOHandlerTLS.h"
#include "socket/IdSocks.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// A client for AServer: the given TLS mode, the test authority trusted, bounded replies.
void SetUpClient(TIdFTP& AFtp, const FtpServer& AServer, TIdFTPUseTLS AUseTLS, bool APassive = true)
{
    // The mode goes first because a change of mode moves a default port, from 21 to 990 for
    // implicit TLS. The server's own port, set after it, then stands whatever the mode.
    AFtp.SetUseTLS(AUseTLS);
    AFtp.SetHost("127.0.0.1");
    AFtp.SetPort(AServer.Port());
    AFtp.SetUsername(AServer.User());
    AFtp.SetPassword(AServer.Password());
    AFtp.SetReadTimeout(20000);
    AFtp.SetPassive(APassive);
    AFtp.SetTLSCAFile(Certificates().CAFile);
}

FtpServerOptions TlsServer(FtpServerOptions::TTLS AMode, const ServerCertificate& ACertificate = Certificates().Good)
{
    FtpServerOptions options;
    options.TLS = AMode;
    options.CertFile = ACertificate.File;
    return options;
}

// Runs one step with a limit on its time. ASSERT_TRUE needs a void function and returns from this
// helper alone, so after a timeout the calling test goes on to its next line. Work that may wait
// for the server goes in here, with results passed out through captured references.
void Bounded(const std::function<void()>& AFn, int ATimeoutMs = 60000)
{
    ASSERT_TRUE(RunWithTimeout(AFn, ATimeoutMs)) << "the operation did not end in time";
}

// The TLS handler of the data connection that sends a work event.
TIdIOHandlerTLS* DataHandlerOf(TObject* ASender)
{
    // Null has two causes, a sender that is no TCP connection and a connection whose handler is
    // not TLS. The fixture counts either as not resumed, and the clear-text test below reads null
    // as a plain data connection.
    auto* connection = dynamic_cast<TIdTCPConnection*>(ASender);
    return connection == nullptr ? nullptr : dynamic_cast<TIdIOHandlerTLS*>(connection->IOHandler());
}

// One row of the mode table. Server and Client have to agree: with implicit TLS the handshake is
// the first thing on the connection, with explicit TLS the client first asks for it in plain text,
// so a mixed pair could not talk.
struct FtpsMode {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* Name;
    FtpServerOptions::TTLS Server;
    TIdFTPUseTLS Client;
    bool Passive;
};

const FtpsMode Modes[] = {
    {"ExplicitPassive", FtpServerOptions::tlsExplicit, utExplicitRequired, true},
    {"ExplicitActive", FtpServerOptions::tlsExplicit, utExplicitRequired, false},
    {"ImplicitPassive", FtpServerOptions::tlsImplicit, utImplicit, true},
    {"ImplicitActive", FtpServerOptions::tlsImplicit, utImplicit, false},
};

// With these options the server checks the client as well: a skipped step shows as a refused
// command or data connection, and not just as a wrong counter in the fixture. ControlTLSRequired
// is set for the explicit modes alone, because an implicit connection is encrypted before the
// login and leaves no plain login to refuse.
FtpServerOptions StrictServer(const FtpsMode& AMode)
{
    FtpServerOptions options = TlsServer(AMode.Server);
    // The server itself refuses a login before AUTH TLS and a data connection before PROT P.
    options.ControlTLSRequired = AMode.Server == FtpServerOptions::tlsExplicit;
    options.DataTLSRequired = true;
    // And refuses a data connection that does not resume the control connection's session.
    options.RequireSessionReuse = true;
    return options;
}

class FtpsRealServer : public ::testing::TestWithParam<FtpsMode> {
protected:
    FtpsRealServer() : Server(StrictServer(GetParam()))
    {
        SetUpClient(Ftp, Server, GetParam().Client, GetParam().Passive);
        // Every data connection must be encrypted and resume the control session.
        Ftp.SetOnWorkBegin([this](TObject* ASender, TWorkMode, int64_t) {
            // By the time work begins the handshake of a data connection has to be done, so its
            // result can be read here. A missing handler raises the first counter but not the
            // second, and the tests catch the difference by comparing the two.
            TIdIOHandlerTLS* data = DataHandlerOf(ASender);
            ++DataConnections;
            if (data != nullptr && data->Encrypted() && data->SessionReused())
                ++ResumedDataConnections;
        });
    }

    void Connect() { Bounded([&] { Ftp.ConnectAndLogin(true, -1); }); }

    // Members are built in this order and destroyed in reverse, so the server is there before the
    // client is set up and still exists while the client is taken down.
    FtpServer Server;
    TIdFTP Ftp{nullptr};
    TempDir Local;
    int DataConnections = 0;
    int ResumedDataConnections = 0;
};

} // namespace

TEST_P(FtpsRealServer, LogsInEncryptedAndListsOverEncryptedDataConnections)
{
    WriteFileBytes(Server.Root() + "/a.txt", "1");
    WriteFileBytes(Server.Root() + "/b b.bin", "22");
    EventRecorder events;
    events.AttachStatus(Ftp);
    Connect();
    const std::vector<std::string> statuses = events.StatusTexts();
    EXPECT_TRUE(Ftp.ControlEncrypted());
    EXPECT_TRUE(Ftp.DataEncrypted());
    EXPECT_EQ(Ftp.TLSHandler()->PeerCertificate().Fingerprint, Certificates().Good.Fingerprint);
    EXPECT_EQ(statuses.back(), "Connection established");
    EXPECT_TRUE(events.HasStatusText("Starting TLS with 127.0.0.1."));
    for (const std::string& s : statuses) {
        EXPECT_EQ(s.find(Server.Password()), std::string::npos) << s;
        EXPECT_EQ(s.find("not encrypted"), std::string::npos) << s;
    }

    TStringList names;
    Bounded([&] { Ftp.ListDirectory(&names, "", false); });
    std::vector<std::string> sorted = names.Lines();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b b.bin"}));
    TStringList details;
    Bounded([&] { Ftp.ListDirectory(&details, "", true); });
    EXPECT_EQ(details.Count(), 2);
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    EXPECT_EQ(DataConnections, 2);
    EXPECT_EQ(ResumedDataConnections, 2);
    Ftp.CloseConnection();
    EXPECT_FALSE(Ftp.ControlEncrypted());
}

TEST_P(FtpsRealServer, TransfersArriveByteForByteBothWays)
{
    // The sizes are no multiples of a usual block: 5 * 1024 * 1024 + 321 is 5243201 bytes, an odd
    // number, so the last block is a partial one and its bytes have to arrive as well.
    const std::string down = RandomBytes(5 * 1024 * 1024 + 321, 41);
    WriteFileBytes(Server.Root() + "/down.bin", down);
    const std::string up = RandomBytes(3 * 1024 * 1024 + 5, 42);
    WriteFileBytes(Local.File("up.bin"), up);
    Connect();
    Bounded([&] {
        Ftp.Download("down.bin", Local.File("down.bin"), false, false);
        Ftp.Upload(Local.File("up.bin"), "up.bin", false);
        // An empty file both ways: a data connection with nothing but the handshake and
        // the close.
        WriteFileBytes(Local.File("empty"), "");
        Ftp.Upload(Local.File("empty"), "empty", false);
        Ftp.Download("empty", Local.File("empty.back"), false, false);
    });
    // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of random bytes
    // on a failure. For the upload the sizes are compared first, so a short file shows how much
    // arrived.
    EXPECT_TRUE(ReadFileBytes(Local.File("down.bin")) == down);
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/up.bin").size(), up.size());
    EXPECT_TRUE(ReadFileBytes(Server.Root() + "/up.bin") == up);
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/empty"), "");
    EXPECT_EQ(ReadFileBytes(Local.File("empty.back")), "");
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
    EXPECT_EQ(ResumedDataConnections, DataConnections);
}

TEST_P(FtpsRealServer, ResumeCompletesAPartialLocalFile)
{
    const std::string bytes = RandomBytes(1500000, 43);
    WriteFileBytes(Server.Root() + "/r.bin", bytes);
    // The local file holds the first 600000 of 1500000 bytes, so 900000 are left to fetch. Sending
    // the whole file again behind them would give 2100000 bytes and fail the comparison; random
    // content makes a wrong offset show as well.
    WriteFileBytes(Local.File("r.bin"), bytes.substr(0, 600000));
    Connect();
    Bounded([&] { Ftp.Download("r.bin", Local.File("r.bin"), false, true); });
    EXPECT_TRUE(Ftp.ResumeSupported());
    EXPECT_TRUE(ReadFileBytes(Local.File("r.bin")) == bytes);
}

TEST_P(FtpsRealServer, AbortFromOnWorkEndsTheDownloadAndTheConnectionGoesOn)
{
    WriteFileBytes(Server.Root() + "/huge.bin", std::string(64 * 1024 * 1024, 'q'));
    Connect();
    EventRecorder events;
    events.AttachStatus(Ftp);
    bool aborted = false;
    Ftp.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) {
        if (!aborted && ACount > 0) {
            aborted = true;
            Ftp.AbortTransfer();
        }
    });
    TMemoryStream m;
    Bounded([&] { Ftp.DownloadToStream("huge.bin", &m, false); });
    EXPECT_TRUE(aborted);
    EXPECT_LT(m.Size(), 64 * 1024 * 1024);
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
    // The recorder was attached after the login, so the list covers this download alone. Transfer
    // complete appears here although the download was cut short; the last text tells the outcome.
    EXPECT_EQ(events.StatusTexts(),
              (std::vector<std::string>{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    Ftp.SetOnWork(nullptr);
    // Shows that the control connection is in step. Were a reply of the aborted transfer still
    // unread, NOOP would get that one in place of its 200, and the answers after it would be off
    // by one too.
    EXPECT_EQ(Ftp.SendQuote("NOOP"), 200);
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    TStringList names;
    Bounded([&] { Ftp.ListDirectory(&names, "", false); });
    EXPECT_EQ(names.Lines(), std::vector<std::string>{"huge.bin"});
}

TEST_P(FtpsRealServer, AbortFromAnotherThreadEndsTheDownloadInBoundedTime)
{
    WriteFileBytes(Server.Root() + "/huge.bin", std::string(256 * 1024 * 1024, 'q'));
    Connect();
    std::atomic<bool> flowing{false};
    Ftp.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) {
        if (ACount > 0)
            flowing = true;
    });
    std::thread aborter([&] {
        // Waits until data has arrived so that the abort falls into the data phase. The limit lets
        // the thread end, and the join below return, even if no data comes.
        WaitUntil([&] { return flowing.load(); }, 10000);
        // The abort only wakes the transfer's waits; the session is not touched under it.
        Ftp.AbortTransfer();
    });
    TMemoryStream m;
    Bounded([&] {
        try {
            Ftp.DownloadToStream("huge.bin", &m, false);
        } catch (const EIdException&) {
            // Which error the cut data connection gives depends on where the abort
            // met the transfer; that it ends, and cleanly, is what counts here.
        }
    });
    // The thread uses flowing and Ftp through captured references, so it has to end before this
    // function returns.
    aborter.join();
    EXPECT_TRUE(flowing);
    EXPECT_LT(m.Size(), 256 * 1024 * 1024);
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
}

TEST_P(FtpsRealServer, AnAbortedUploadGoesOnWithSizeAndAppend)
{
    // The aborted data connection ends without close_notify, and OpenSSL takes a session
    // that ended so for one that cannot be resumed: the next data connection must still
    // resume the control connection's session, or the server answers 522.
    const std::string bytes = RandomBytes(24 * 1024 * 1024 + 11, 44);
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Connect();
    bool aborted = false;
    Ftp.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) {
        if (!aborted && ACount > 0) {
            aborted = true;
            Ftp.AbortTransfer();
        }
    });
    Bounded([&] {
        try {
            Ftp.UploadStream(&source, "up.bin", false);
        } catch (const EIdException&) {
            // How the cut upload is reported depends on where the abort met it.
        }
    });
    Ftp.SetOnWork(nullptr);
    ASSERT_TRUE(aborted);
    // Here -1 marks that no size came back; a SIZE that failed is then told apart from a server
    // that kept 0 bytes, which is a valid start for the append.
    int64_t there = -1;
    Bounded([&] { there = Ftp.Size("up.bin"); });
    ASSERT_GE(there, 0);
    ASSERT_LT(there, static_cast<int64_t>(bytes.size()));
    // What the server holds decides where to go on, not what the client has sent, since bytes on
    // their way may be lost in the abort. If the server kept 5000000 of the 25165835 bytes, the
    // append sends the remaining 20165835 from that position; a byte too early or late breaks the
    // comparison.
    source.SetPosition(there);
    Bounded([&] { Ftp.UploadStream(&source, "up.bin", true); });
    EXPECT_TRUE(ReadFileBytes(Server.Root() + "/up.bin") == bytes);
    TStringList names;
    Bounded([&] { Ftp.ListDirectory(&names, "", false); });
    EXPECT_EQ(names.Lines(), std::vector<std::string>{"up.bin"});
    EXPECT_EQ(ResumedDataConnections, DataConnections);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpsRealServer, ::testing::ValuesIn(Modes),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------------
// The certificate decision

namespace {

struct CertificateFaultCase {
    const char* Name;
    const ServerCertificate* Certificate;
    bool TrustTheAuthority;
    TIdTLSCertificateFault Fault;
    const char* Why;
};

// UnknownIssuer presents the same good certificate that other tests accept, but without the
// authority: what is missing is the client's trust, not anything in the certificate.
const CertificateFaultCase CertificateFaults[] = {
    {"Expired", &Certificates().Expired, true, cfExpired, "it has expired"},
    {"WrongName", &Certificates().WrongName, true, cfWrongName, "it was issued for another name"},
    {"SelfSigned", &Certificates().SelfSigned, true, cfSelfSigned, "it is self-signed"},
    {"UnknownIssuer", &Certificates().Good, false, cfUnknownIssuer, "it was issued by an unknown authority"},
};

class CertificateFault : public ::testing::TestWithParam<CertificateFaultCase> {};

} // namespace

TEST_P(CertificateFault, FailsTheConnectBeforeTheLoginAndSaysWhy)
{
    const CertificateFaultCase& c = GetParam();
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit, *c.Certificate));
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    if (!c.TrustTheAuthority)
        ftp.SetTLSCAFile("");
    std::vector<TIdTLSCertificateInfo> seen;
    // The hook hears about the fault with VAccept false and leaves it so. Being asked is not
    // consent: a hook that does nothing must end in a refused connect.
    ftp.SetOnVerifyCertificate([&](TObject* ASender, const TIdTLSCertificateInfo& ACert, bool& VAccept) {
        EXPECT_EQ(ASender, &ftp);
        EXPECT_FALSE(VAccept);
        seen.push_back(ACert);
    });
    EventRecorder events;
    events.AttachStatus(ftp);
    Bounded([&] {
        if (const auto e = RAISED(ftp.ConnectAndLogin(true, -1), EIdTLSCertificateRejected)) {
            EXPECT_EQ(e->Message(), std::string("The certificate of 127.0.0.1 was not accepted: ") + c.Why + ".");
            EXPECT_EQ(e->Fingerprint(), c.Certificate->Fingerprint);
        }
    });
    EXPECT_FALSE(ftp.IsConnected());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Faults, std::vector<TIdTLSCertificateFault>{c.Fault});
    EXPECT_EQ(seen[0].Fingerprint, c.Certificate->Fingerprint);
    for (const std::string& s : events.StatusTexts())
        EXPECT_EQ(s.find(server.Password()), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(FTPSRealServerTest, CertificateFault, ::testing::ValuesIn(CertificateFaults),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(FTPSRealServerTest, TheHookTrustsACertificateByItsFingerprintForControlAndData)
{
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit, Certificates().SelfSigned);
    options.DataTLSRequired = true;
    FtpServer server(options);
    WriteFileBytes(server.Root() + "/f.txt", "trusted");
    TempDir local;
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TIdFTP ftp(nullptr);
        SetUpClient(ftp, server, utExplicitRequired, passive);
        int calls = 0;
        ftp.SetOnVerifyCertificate([&](TObject*, const TIdTLSCertificateInfo& ACert, bool& VAccept) {
            ++calls;
            // The certificate is self-signed and would be refused; the matching fingerprint
            // overrides that. The decision rests on the fingerprint, not on the fault, so another
            // self-signed certificate would still be turned away.
            VAccept = ACert.Fingerprint == Certificates().SelfSigned.Fingerprint;
        });
        Bounded([&] {
            ftp.ConnectAndLogin(true, -1);
            ftp.Download("f.txt", local.File(passive ? "p.txt" : "a.txt"), true, false);
            TStringList names;
            ftp.ListDirectory(&names, "", false);
        });
        EXPECT_TRUE(ftp.DataEncrypted());
        // Data connections take the control connection's certificate without asking again.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ReadFileBytes(local.File(passive ? "p.txt" : "a.txt")), "trusted");
    }
    // Another trusted fingerprint does not open the door to this certificate.
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    ftp.SetOnVerifyCertificate([&](TObject*, const TIdTLSCertificateInfo& ACert, bool& VAccept) {
        VAccept = ACert.Fingerprint == Certificates().Other.Fingerprint;
    });
    Bounded([&] {
        EXPECT_RAISES(ftp.ConnectAndLogin(true, -1), EIdTLSCertificateRejected,
                      "The certificate of 127.0.0.1 was not accepted: it is self-signed.");
    });
    EXPECT_FALSE(ftp.IsConnected());
}

TEST(FTPSRealServerTest, ADataConnectionWithAnotherCertificateIsRefused)
{
    // Another valid certificate of the same authority on the data connections: another
    // server may be answering them.
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit);
    options.DataCertFile = Certificates().Other.File;
    FtpServer server(options);
    WriteFileBytes(server.Root() + "/a.txt", "secret");
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    TempDir local;
    Bounded([&] {
        ftp.ConnectAndLogin(true, -1);
        // The login passes with the good certificate; the data connection then presents the other
        // one. It would be valid by itself, so the refusal has to come from comparing it with the
        // certificate of the control connection, and the error carries the fingerprint of the one
        // presented.
        if (const auto e = RAISED(ftp.Download("a.txt", local.File("a.txt"), false, false), EIdTLSCertificateRejected)) {
            EXPECT_EQ(e->Message(), "The certificate of 127.0.0.1 was not accepted: it is not the certificate of the "
                                    "control connection.");
            EXPECT_EQ(e->Fingerprint(), Certificates().Other.Fingerprint);
        }
    });
    EXPECT_FALSE(FileExists(local.File("a.txt")));
    EXPECT_EQ(ftp.DataConnection(), nullptr);
}

TEST(FTPSRealServerTest, TheSystemStoreIsTrustedWithoutACAFile)
{
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit));
    // OpenSSL's default store is the directory of authorities filed by subject hash that
    // Debian's ca-certificates keeps in /etc/ssl/certs; SSL_CERT_DIR and SSL_CERT_FILE
    // put another in its place. Here they hold the test authority.
    const std::pair<const char*, std::string> stores[] = {{"SSL_CERT_DIR", Certificates().CADirectory},
                                                          {"SSL_CERT_FILE", Certificates().CAFile}};
    for (const auto& [variable, store] : stores) {
        SCOPED_TRACE(variable);
        TIdFTP ftp(nullptr);
        SetUpClient(ftp, server, utExplicitRequired);
        ftp.SetTLSCAFile("");
        // Without it the authority is unknown.
        Bounded([&] {
            // This connect comes first in each round to show that the variable makes the
            // difference. In the second round it also shows that the first store is no longer in
            // use.
            EXPECT_RAISES(ftp.ConnectAndLogin(true, -1), EIdTLSCertificateRejected,
                          "The certificate of 127.0.0.1 was not accepted: it was issued by an unknown authority.");
        });
        // The same client connects again, so the store has to be looked up at connect time and not
        // kept from the failed attempt. The environment belongs to the whole process, which is why
        // the variable is removed right after the connect.
        ASSERT_EQ(::setenv(variable, store.c_str(), 1), 0);
        Bounded([&] { ftp.ConnectAndLogin(true, -1); });
        ::unsetenv(variable);
        EXPECT_TRUE(ftp.ControlEncrypted());
        EXPECT_TRUE(ftp.TLSHandler()->PeerCertificate().Verified());
    }
}

// ---------------------------------------------------------------------------------
// What the server offers

TEST(FTPSRealServerTest, OptionalTLSGoesOnInPlainTextWithAServerWithoutTLSAndSaysSo)
{
    FtpServer server;
    WriteFileBytes(server.Root() + "/plain.txt", "plain");
    TIdFTP ftp(nullptr);
    // Optional means that a refused AUTH TLS does not stop the login: the session goes on
    // unencrypted, and the status text is what tells the user.
    SetUpClient(ftp, server, utExplicitOptional);
    EventRecorder events;
    events.AttachStatus(ftp);
    TStringList names;
    Bounded([&] {
        ftp.ConnectAndLogin(true, -1);
        ftp.ListDirectory(&names, "", false);
    });
    EXPECT_TRUE(ftp.IsConnected());
    EXPECT_FALSE(ftp.ControlEncrypted());
    EXPECT_FALSE(ftp.DataEncrypted());
    EXPECT_EQ(names.Lines(), std::vector<std::string>{"plain.txt"});
    EXPECT_TRUE(events.HasStatusText("The connection is not encrypted."));
}

TEST(FTPSRealServerTest, RequiredTLSFailsTheConnectWithAServerWithoutTLS)
{
    FtpServer server;
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    Bounded([&] {
        EXPECT_RAISES(ftp.ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                      "The server refused AUTH TLS: 500 Command \"AUTH\" not understood.");
    });
    EXPECT_FALSE(ftp.IsConnected());
}

TEST(FTPSRealServerTest, DataConnectionsInClearTextOnlyWhenAskedOrRefused)
{
    // One way to end up with clear data connections, or to fail. Connects is the expected outcome:
    // in the table below a refusal under required TLS stops the connect, while a client that asked
    // for PROT C itself goes on even in that mode.
    struct ClearCase {
        const char* Name;
        bool AskClear;
        bool ServerRefusesProtP;
        TIdFTPUseTLS UseTLS;
        bool Connects;
    };
    const ClearCase cases[] = {
        {"PROT C asked", true, false, utExplicitRequired, true},
        {"PROT P refused, TLS optional", false, true, utExplicitOptional, true},
        {"PROT P refused, TLS required", false, true, utExplicitRequired, false},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit);
        options.RefuseProtP = c.ServerRefusesProtP;
        FtpServer server(options);
        WriteFileBytes(server.Root() + "/c.txt", "clear");
        TIdFTP ftp(nullptr);
        SetUpClient(ftp, server, c.UseTLS);
        if (c.AskClear)
            ftp.SetDataProtection(dpClear);
        EventRecorder events;
        events.AttachStatus(ftp);
        // Set by the listing's data connection. Starting at false, it also fails the check below
        // if no data connection was seen.
        bool plainData = false;
        ftp.SetOnWorkBegin([&](TObject* ASender, TWorkMode, int64_t) { plainData = DataHandlerOf(ASender) == nullptr; });
        Bounded([&] {
            if (!c.Connects) {
                EXPECT_RAISES(ftp.ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                              "The server refused to encrypt data connections: 536 Requested PROT level not "
                              "supported by mechanism.");
                // Leaves the lambda only; the loop goes on to the check of IsConnected below. The
                // refusal comes during the connect, so no transfer gets as far as a plain data
                // connection.
                return;
            }
            ftp.ConnectAndLogin(true, -1);
            TStringList names;
            ftp.ListDirectory(&names, "", false);
            EXPECT_EQ(names.Lines(), std::vector<std::string>{"c.txt"});
        });
        if (!c.Connects) {
            EXPECT_FALSE(ftp.IsConnected());
            continue;
        }
        EXPECT_TRUE(ftp.ControlEncrypted());
        EXPECT_FALSE(ftp.DataEncrypted());
        EXPECT_TRUE(plainData);
        EXPECT_TRUE(events.HasStatusText("Data connections are not encrypted."));
    }
}

TEST(FTPSRealServerTest, ADownloadEndedWithoutCloseNotifyIsAnErrorUnlessAllowed)
{
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit);
    options.DataWithoutCloseNotify = true;
    FtpServer server(options);
    const std::string bytes = RandomBytes(300000, 44);
    WriteFileBytes(server.Root() + "/cut.bin", bytes);
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    Bounded([&] { ftp.ConnectAndLogin(true, -1); });
    TMemoryStream strict;
    Bounded([&] {
        // Without close_notify the end of the connection could as well be a cut, and TLS gives no
        // other sign that the data is whole. So the strict client reports an error even though the
        // tolerant one below gets all 300000 bytes from the same server.
        EXPECT_RAISES(ftp.DownloadToStream("cut.bin", &strict, false), EIdTLSConnectionTruncated,
                      "The TLS connection was closed without close_notify: the data may be incomplete.");
    });
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    ftp.CloseConnection();

    ftp.SetDataCloseNotifyRequired(false);
    TMemoryStream tolerant;
    Bounded([&] {
        ftp.ConnectAndLogin(true, -1);
        ftp.DownloadToStream("cut.bin", &tolerant, false);
    });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tolerant.Memory()), static_cast<size_t>(tolerant.Size())),
              bytes);
}

TEST(FTPSRealServerTest, WorksOverIPv6WithTheCertificatesAddressChecked)
{
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit);
    options.Host = "::1";
    options.DataTLSRequired = true;
    FtpServer server(options);
    const std::string bytes = RandomBytes(400000, 46);
    WriteFileBytes(server.Root() + "/six.bin", bytes);
    // Both modes run because each names the data address its own way, and the classic PASV and
    // PORT have room for an IPv4 address only.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TIdFTP ftp(nullptr);
        SetUpClient(ftp, server, utExplicitRequired, passive);
        // Replaces the address that SetUpClient has set, which would lead to the IPv4 loopback,
        // where this server does not listen.
        ftp.SetHost("::1");
        TMemoryStream m;
        Bounded([&] {
            ftp.ConnectAndLogin(true, -1);
            ftp.DownloadToStream("six.bin", &m, false);
        });
        EXPECT_TRUE(ftp.DataEncrypted());
        EXPECT_EQ(ftp.TLSHandler()->PeerCertificate().HostName, "::1");
        EXPECT_TRUE(ftp.TLSHandler()->PeerCertificate().Verified());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())), bytes);
    }
}

TEST(FTPSRealServerTest, ImplicitTLSMovesTheDefaultPort)
{
    TIdFTP ftp(nullptr);
    EXPECT_EQ(ftp.UseTLS(), utNone);
    EXPECT_EQ(ftp.DataProtection(), dpPrivate);
    EXPECT_EQ(ftp.Port(), 21);
    ftp.SetUseTLS(utImplicit);
    EXPECT_EQ(ftp.Port(), 990);
    ftp.SetUseTLS(utExplicitRequired);
    EXPECT_EQ(ftp.Port(), 21);
    // A port that is not the default of the current mode counts as chosen, and a change of mode
    // leaves it alone: 21 becomes 990 and goes back to 21, but 2121 stays 2121.
    ftp.SetPort(2121);
    ftp.SetUseTLS(utImplicit);
    EXPECT_EQ(ftp.Port(), 2121);
}

// ---------------------------------------------------------------------------------

TEST(FTPSRealServerTest, TLSRunsEndToEndThroughASocks5Proxy)
{
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit);
    options.DataTLSRequired = true;
    FtpServer server(options);
    SocksProxy proxy;
    const std::string bytes = RandomBytes(900000, 45);
    WriteFileBytes(server.Root() + "/via.bin", bytes);
    TempDir local;
    WriteFileBytes(local.File("up.bin"), bytes.substr(0, 400000));

    TIdFTP ftp(nullptr);
    // The proxy is a property of the handler, so the test makes its own, and the pointer is kept
    // to look at the control connection's socket and certificate.
    auto* handler = new TIdIOHandlerTLS(&ftp);
    handler->SocksInfo()->SetVersion(svSocks5);
    handler->SocksInfo()->SetHost("127.0.0.1");
    handler->SocksInfo()->SetPort(proxy.Port());
    ftp.SetIOHandler(handler);
    SetUpClient(ftp, server, utExplicitRequired);
    int encryptedData = 0;
    ftp.SetOnWorkBegin([&](TObject* ASender, TWorkMode, int64_t) {
        // Reached through a proxy, the socket's remote end is the proxy's port and not the
        // server's, which proves the route; Encrypted() shows that TLS runs inside it.
        TIdIOHandlerTLS* data = DataHandlerOf(ASender);
        // Data connections go through the proxy too, encrypted end to end.
        if (data != nullptr && data->Encrypted() && data->SocksInfo()->Version() == svSocks5 &&
            data->SocketBinding()->RemotePort() == proxy.Port())
            ++encryptedData;
    });
    Bounded([&] {
        ftp.ConnectAndLogin(true, -1);
        EXPECT_EQ(handler->SocketBinding()->RemotePort(), proxy.Port());
        EXPECT_TRUE(ftp.ControlEncrypted());
        // The certificate is checked against the server's name, not the proxy's.
        EXPECT_TRUE(handler->PeerCertificate().Verified());
        ftp.Download("via.bin", local.File("via.bin"), false, false);
        ftp.Upload(local.File("up.bin"), "up.bin", false);
        TStringList names;
        ftp.ListDirectory(&names, "", false);
        EXPECT_EQ(names.Count(), 2);
    });
    // One download, one upload and one listing. A data connection that went around the proxy or
    // stayed plain would leave the count below 3.
    EXPECT_EQ(encryptedData, 3);
    EXPECT_TRUE(ReadFileBytes(local.File("via.bin")) == bytes);
    EXPECT_TRUE(ReadFileBytes(server.Root() + "/up.bin") == bytes.substr(0, 400000));
    ftp.CloseConnection();
}

// pyftpdlib ends the data connection of an empty listing or file without close_notify
// (it closes before it has taken the handshake's last message). Nothing came that could
// have been cut short, and the 226 decides: such transfers succeed, on a connection
// that follows a refused certificate too.
TEST(FTPSRealServerTest, EmptyListingsAndFilesArriveThoughTheServerEndsThemWithoutCloseNotify)
{
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit, Certificates().Good);
    options.ControlTLSRequired = true;
    options.DataTLSRequired = true;
    FtpServer server(options);
    TempDir local;
    TIdFTP ftp(nullptr);
    SetUpClient(ftp, server, utExplicitRequired);
    ftp.SetTLSCAFile("");
    bool accept = false;
    ftp.SetOnVerifyCertificate([&](TObject*, const TIdTLSCertificateInfo&, bool& VAccept) { VAccept = accept; });
    // Leaves the client with a refused certificate behind it; the rounds below use the same object
    // and must not be held back by that.
    Bounded([&] { EXPECT_THROW(ftp.ConnectAndLogin(true, -1), EIdTLSCertificateRejected); });
    accept = true;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Bounded([&] {
            if (!ftp.IsConnected())
                ftp.ConnectAndLogin(true, -1);
            TStringList names;
            ftp.ListDirectory(&names, "", false);
            // Round 0 lists an empty directory and creates the file just after, so rounds 1 to 4
            // find one entry. That way both an empty listing and an empty file are covered.
            EXPECT_EQ(names.Count(), round == 0 ? 0 : 1);
            if (round == 0)
                WriteFileBytes(server.Root() + "/empty", "");
            ftp.Download("empty", local.File("empty"), true, false);
            EXPECT_EQ(ReadFileBytes(local.File("empty")), "");
        });
    }
}
