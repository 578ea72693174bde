// The TLS I/O handler under a TCP client, against scripted TLS peers on loopback: the
// stream behaves as over a plain socket (lines, bytes both ways, time-outs, the close),
// the plain-to-TLS switch, close_notify both ways, the certificate decision and its
// hook, session resumption, and hostile peers that must end in a clear error in bounded
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "connection/IdIntercept.h"
#include "connection/IdTCPClient.h"
#include "socket/IdIOHandlerTLS.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since AStart. The clock is steady, so a change of the system time during a
// test cannot disturb the time bounds checked with it.
int64_t MsSince(Clock::time_point AStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// A client whose TLS handler trusts the test authority; implicit TLS unless asked.
struct TlsClient {
    // Configures and does not connect, so a test can still change the handler or the client before
    // it calls OpenConnection. With AImplicit false the connection starts in plain text and the
    // test calls StartTLS itself.
    explicit TlsClient(int APort, bool AImplicit = true)
    {
        Handler.SetImplicitTLS(AImplicit);
        Handler.SetCAFile(Certificates().CAFile);
        Handler.SetHandshakeTimeout(5000);
        Client.SetIOHandler(&Handler);
        Client.SetHost("127.0.0.1");
        Client.SetPort(APort);
        Client.SetReadTimeout(5000);
    }
    // The handler is a member here and not the client's to keep, so the link between them is cut
    // before the two are destroyed.
    ~TlsClient() { Client.SetIOHandler(nullptr); }

    // Declared before the client and so destroyed after it.
    TIdIOHandlerTLS Handler{nullptr};
    TIdTCPClient Client{nullptr};
};

// A peer that runs AScript over a TLS session with the good certificate.
ScriptedServer::Handler OverTls(std::function<void(TlsPeer&)> AScript,
                                const std::string& ACertFile = Certificates().Good.File)
{
    // Script and file name are captured by value because the returned handler runs after OverTls
    // has returned. The scripts passed in may hold references to locals of a test, which is why
    // the tests wait for the peer before those go.
    return [AScript, ACertFile](PeerSocket& APeer, int) {
        TlsPeer tls(APeer, ACertFile);
        // The handshake comes first, so AScript deals in plain text while the socket underneath
        // carries records.
        tls.Accept();
        AScript(tls);
    };
}

} // namespace

TEST(IOHandlerTLSTest, CarriesLinesAndBytesBothWaysAndEndsAtCloseNotify)
{
    const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 5);
    ScriptedServer peer(OverTls([&](TlsPeer& ATls) {
        EXPECT_EQ(ATls.ReadLine(), "HELLO");
        ATls.SendLine("250 hi");
        // The echo starts once the whole block has been read. The client can therefore write all
        // of it before reading, without both sides blocking on full buffers.
        ATls.Send(ATls.ReadExact(bytes.size()));
        ATls.CloseNotify();
        // The TCP connection stays open after close_notify, so the end the client sees comes from
        // TLS and not from a FIN.
        ATls.Socket().WaitClosed(5000);
    }));
    TlsClient tls(peer.Port());
    EventRecorder events;
    events.AttachStatus(tls.Handler);
    tls.Client.OpenConnection();
    EXPECT_TRUE(tls.Handler.Encrypted());
    EXPECT_FALSE(tls.Handler.SendsBytesUnchanged());
    EXPECT_EQ(tls.Handler.ProtocolVersion(), "TLSv1.3");
    EXPECT_TRUE(tls.Handler.PeerCertificate().Verified());
    EXPECT_EQ(tls.Handler.PeerCertificate().Fingerprint, Certificates().Good.Fingerprint);
    // The cipher is taken from the handler, since the choice belongs to the negotiation. The exact
    // list also shows that no resolving event is sent for an address.
    EXPECT_EQ(events.StatusTexts(), (std::vector<std::string>{
                                        "Connecting to 127.0.0.1.", "Starting TLS with 127.0.0.1.",
                                        "TLS session established (TLSv1.3, " + tls.Handler.CipherName() + ")."}));

    tls.Client.WriteLine("HELLO");
    EXPECT_EQ(tls.Client.ReadLine(), "250 hi");
    tls.Client.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string echoed(bytes.size(), '\0');
    tls.Client.ReadExact(echoed.data(), static_cast<int32_t>(echoed.size()));
    // Compared as a bool, so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(echoed == bytes);
    // close_notify reads as the peer's close: the same error and state as over a plain socket.
    EXPECT_RAISES(tls.Client.ReadLine(), EIdConnClosedGracefully, "Connection Closed Gracefully.");
    EXPECT_FALSE(tls.Client.IsConnected());
    EXPECT_FALSE(tls.Handler.ClosedWithoutCloseNotify());
    // Errors is read after the peer has finished, when its script can add nothing more.
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Errors(), "");
}

TEST(IOHandlerTLSTest, InterceptsAndWorkEventsSeeThePlainBytes)
{
    ScriptedServer peer(OverTls([](TlsPeer& ATls) {
        ATls.SendLine("reply " + ATls.ReadLine());
        ATls.CloseNotify();
        ATls.Socket().WaitClosed(5000);
    }));
    TlsClient tls(peer.Port());
    TIdConnectionIntercept intercept(nullptr);
    std::string seenIn, seenOut;
    // Copies the stream from its current position, so it relies on being handed the stream at its
    // start.
    auto text = [](TStream* AStream) {
        std::string bytes(static_cast<size_t>(AStream->Size()), '\0');
        AStream->Read(bytes.data(), AStream->Size());
        return bytes;
    };
    intercept.SetOnReceive([&](TIdConnectionIntercept*, TStream* AStream) { seenIn += text(AStream); });
    intercept.SetOnSend([&](TIdConnectionIntercept*, TStream* AStream) { seenOut += text(AStream); });
    tls.Client.SetIntercept(&intercept);
    int64_t written = 0, read = 0;
    // ACount is stored and not added up, so the 6 and 12 checked below are running totals and not
    // sums of steps.
    tls.Client.SetOnWork([&](TObject*, TWorkMode AMode, int64_t ACount) {
        (AMode == wmWrite ? written : read) = ACount;
    });
    tls.Client.OpenConnection();
    TMemoryStream out;
    out.WriteBuffer("ping\r\n", 6);
    tls.Client.WriteFromStream(&out, true, false, 0);
    TMemoryStream in;
    // "reply ping" and the line end make 10 + 2 = 12 bytes. The count is given, so the read stops
    // there without waiting for the close.
    tls.Client.ReadIntoStream(&in, 12, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Memory()), 12), "reply ping\r\n");
    EXPECT_EQ(seenOut, "ping\r\n");
    EXPECT_EQ(seenIn, "reply ping\r\n");
    // Six is the length of the plain line. A TLS record around it would be longer, so the count is
    // taken before encryption.
    EXPECT_EQ(written, 6);
    EXPECT_EQ(read, 12);
    tls.Client.CloseConnection();
    // The intercept is declared after the client and is destroyed first; detaching it leaves the
    // client without a dangling pointer.
    tls.Client.SetIntercept(nullptr);
    ASSERT_TRUE(peer.WaitDone());
}

TEST(IOHandlerTLSTest, ASilentPeerRunsIntoTheReadTimeoutAndTheConnectionStays)
{
    ScriptedServer peer(OverTls([](TlsPeer& ATls) {
        ATls.Socket().WaitClosed(5000);
    }));
    TlsClient tls(peer.Port());
    tls.Client.SetReadTimeout(300);
    tls.Client.OpenConnection();
    const auto start = Clock::now();
    EXPECT_RAISES(tls.Client.ReadLine(), EIdReadTimeout, "Read Timeout");
    // The lower bound sits a little under the time-out of 300 to allow for timer rounding. The
    // upper one is below the peer's own wait of 5000, so a close by the peer cannot be what ended
    // the read.
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_TRUE(tls.Client.IsConnected());
    // An explicit time-out returns empty, as over a plain socket.
    EXPECT_EQ(tls.Client.ReadLine("\n", 50), "");
    // An empty result could also be an empty line; this flag tells the two apart.
    EXPECT_TRUE(tls.Client.LineTimedOut());
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

namespace {

// Two switches and the expected outcome. Truncation is expected where the peer leaves close_notify
// out and the client insists on it.
struct StreamEndCase {
    const char* Name;
    bool PeerSendsCloseNotify;
    bool RequireCloseNotify;
    bool Truncated; // the read until close raises EIdTLSConnectionTruncated
};

// Three of the four combinations of the two switches. A close_notify that is sent but not required
// is not among them.
const StreamEndCase StreamEndCases[] = {
    {"CloseNotifyEndsTheStream", true, true, false},
    {"ABareTcpCloseIsTruncation", false, true, true},
    {"ABareTcpCloseIsACloseWhenAllowed", false, false, false},
};

class StreamEnd : public ::testing::TestWithParam<StreamEndCase> {};

} // namespace

TEST_P(StreamEnd, OfAReadUntilClose)
{
    const StreamEndCase& c = GetParam();
    // A TLS record holds at most 16384 bytes of data, so 200000 bytes need at least 13 records and
    // the end comes well after the first one.
    const std::string bytes = RandomBytes(200000, 9);
    ScriptedServer peer(OverTls([&](TlsPeer& ATls) {
        ATls.Send(bytes);
        // Without close_notify the script goes straight to the end of the TCP stream, which is
        // then the one sign of an end the client gets.
        if (c.PeerSendsCloseNotify)
            ATls.CloseNotify();
        // A forged FIN: the TCP connection ends with no word from TLS.
        ATls.Socket().ShutdownSend();
        ATls.Socket().WaitClosed(5000);
    }));
    TlsClient tls(peer.Port());
    tls.Handler.SetRequireCloseNotify(c.RequireCloseNotify);
    tls.Client.OpenConnection();
    TMemoryStream received;
    if (c.Truncated)
        EXPECT_RAISES(tls.Client.ReadIntoStream(&received, -1, true), EIdTLSConnectionTruncated,
                      "The TLS connection was closed without close_notify: the data may be incomplete.");
    else
        EXPECT_NO_THROW(tls.Client.ReadIntoStream(&received, -1, true));
    // What did arrive is kept either way; only the verdict differs.
    ASSERT_EQ(received.Size(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.Memory()), bytes.size()), bytes);
    // The flag marks a bare close that was let through, the third case. In the second case the
    // exception reports it and the flag stays false.
    EXPECT_EQ(tls.Handler.ClosedWithoutCloseNotify(), !c.PeerSendsCloseNotify && !c.RequireCloseNotify);
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

// The case name becomes part of the test name, which the framework limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(IOHandlerTLSTest, StreamEnd, ::testing::ValuesIn(StreamEndCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(IOHandlerTLSTest, ClosingSendsCloseNotifyUnlessToldNotTo)
{
    for (bool send : {true, false}) {
        // Starts as the opposite of what is expected, so the test fails if the peer never sets it.
        bool closeNotify = !send;
        std::string received;
        ScriptedServer peer(OverTls([&](TlsPeer& ATls) { received = ATls.ReadUntilClose(&closeNotify); }));
        TlsClient tls(peer.Port());
        tls.Client.OpenConnection();
        tls.Client.WriteText("last bytes");
        // Set with the session already open and data written: the handler looks at the switch when
        // it closes.
        tls.Handler.SetSendCloseNotify(send);
        tls.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
        // The data arrives in both rounds; the switch affects how the stream ends and not what was
        // written.
        EXPECT_EQ(received, "last bytes");
        EXPECT_EQ(closeNotify, send) << "send close_notify: " << send;
    }
}

TEST(IOHandlerTLSTest, SwitchesFromPlainTextToTLSWhenAsked)
{
    ScriptedServer peer([](PeerSocket& APeer, int) {
        APeer.SendLine("220 plain");
        if (APeer.ReadLine() != "AUTH TLS")
            throw PeerError("no AUTH TLS");
        APeer.SendLine("234 go ahead");
        // The TLS session is laid over the socket that carried the plain dialogue, so the peer
        // must have read the whole AUTH line and no more before this.
        TlsPeer tls(APeer, Certificates().Good.File);
        tls.Accept();
        tls.SendLine("220 encrypted " + tls.ReadLine());
        tls.CloseNotify();
        APeer.WaitClosed(5000);
    });
    TlsClient tls(peer.Port(), false);
    tls.Client.OpenConnection();
    EXPECT_FALSE(tls.Handler.Encrypted());
    EXPECT_TRUE(tls.Handler.SendsBytesUnchanged());
    EXPECT_EQ(tls.Client.ReadLine(), "220 plain");
    tls.Client.WriteLine("AUTH TLS");
    EXPECT_EQ(tls.Client.ReadLine(), "234 go ahead");
    // Called after the reply has been read. From that reply on, the next bytes in both directions
    // belong to the handshake, so neither side may send another plain line first.
    tls.Handler.StartTLS();
    EXPECT_TRUE(tls.Handler.Encrypted());
    // The name comes from the client's host, since no host name was set on the handler.
    EXPECT_EQ(tls.Handler.PeerCertificate().HostName, "127.0.0.1");
    tls.Client.WriteLine("hi");
    EXPECT_EQ(tls.Client.ReadLine(), "220 encrypted hi");
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Errors(), "");
}

TEST(IOHandlerTLSTest, AFileSentWholeGoesThroughTheEncryption)
{
    TempDir dir;
    const std::string bytes = RandomBytes(700000, 3);
    WriteFileBytes(dir.File("f.bin"), bytes);
    std::string received;
    // The whole content is collected until the client closes, so the test can compare it byte for
    // byte.
    ScriptedServer peer(OverTls([&](TlsPeer& ATls) { received = ATls.ReadUntilClose(); }));
    TlsClient tls(peer.Port());
    tls.Client.OpenConnection();
    // The system's whole-file send would put the file on the wire in plain text.
    EXPECT_EQ(tls.Client.SendFileContents(dir.File("f.bin"), true), static_cast<int64_t>(bytes.size()));
    tls.Client.CloseConnection();
    // The peer's script assigns received, so the test must wait for it to finish before looking at
    // the string.
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST(IOHandlerTLSTest, TheAntiFreezeRunsWhileATLSReadWaits)
{
    class CountingAntiFreeze : public TIdAntiFreezeBase {
    public:
        void PumpMessages() override { ++Pumps; }
        // Atomic, since the peer's script reads the count while the waiting client raises it.
        std::atomic<int> Pumps{0};
    };
    // The script needs the object before it exists, so it gets a reference to this pointer. The
    // pointer is filled before the signal is raised and read after the signal was received, which
    // keeps the two sides in order.
    CountingAntiFreeze* pumped = nullptr;
    Signal started;
    ScriptedServer peer(OverTls([&](TlsPeer& ATls) {
        // The line comes once the window has run a few times during the wait.
        if (started.Wait(10000))
            WaitUntil([&] { return pumped->Pumps.load() >= 5; }, 10000);
        ATls.SendLine("late");
        ATls.Socket().WaitClosed(5000);
    }));
    TlsClient tls(peer.Port());
    tls.Client.OpenConnection();
    // Created once the connection is open, so the handshake adds nothing to the count and the
    // pumps come from the read.
    CountingAntiFreeze antiFreeze;
    // With slices of 20, five pumps take about 100 milliseconds, so the reply comes late enough to
    // prove that the wait was interrupted several times.
    antiFreeze.SetIdleTimeOut(20);
    pumped = &antiFreeze;
    started.Raise();
    // Without a limit the wait is cut into slices of IdleTimeOut, each letting the window run.
    tls.Client.SetReadTimeout(0);
    EXPECT_EQ(tls.Client.ReadLine(), "late");
    EXPECT_GE(antiFreeze.Pumps.load(), 5);
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

// ---------------------------------------------------------------------------------
// The certificate decision

TEST(IOHandlerTLSTest, TheHookSeesTheCertificateAndDecides)
{
    struct HookCase {
        const char* Name;
        const ServerCertificate* Certificate;
        bool Accept;   // what the hook answers
        bool Verified; // what the hook is told
    };
    const HookCase cases[] = {
        {"accepts a self-signed certificate it trusts", &Certificates().SelfSigned, true, false},
        {"leaves a self-signed certificate refused", &Certificates().SelfSigned, false, false},
        {"refuses a verified certificate", &Certificates().Good, false, true},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round has a server of its own, presenting the certificate of that case.
        ScriptedServer peer(OverTls([](TlsPeer& ATls) { ATls.ReadUntilClose(); }, c.Certificate->File));
        TlsClient tls(peer.Port());
        // Counted so that the test can tell a hook that was skipped, or asked twice, from one that
        // agreed.
        int calls = 0;
        tls.Handler.SetOnVerifyCertificate([&](TObject* ASender, const TIdTLSCertificateInfo& ACert, bool& VAccept) {
            ++calls;
            EXPECT_EQ(ASender, &tls.Handler);
            // VAccept arrives preset with the result of the verification, so a hook that leaves it
            // alone keeps that decision.
            EXPECT_EQ(VAccept, c.Verified);
            EXPECT_EQ(ACert.Verified(), c.Verified);
            EXPECT_EQ(ACert.Fingerprint, c.Certificate->Fingerprint);
            EXPECT_EQ(ACert.Fingerprint.size(), 95u);
            EXPECT_EQ(ACert.HostName, "127.0.0.1");
            EXPECT_EQ(ACert.Subject, "CN=localhost,O=Plovik tests");
            // A self-signed certificate is its own issuer, so there the expected issuer is the
            // subject.
            EXPECT_EQ(ACert.Issuer, c.Verified ? "CN=Plovik Test CA,O=Plovik tests" : ACert.Subject);
            EXPECT_EQ(ACert.NotBefore.size(), 23u);
            // A comparison of text, which works as one of time if the dates are written from the
            // largest unit down to the smallest.
            EXPECT_LT(ACert.NotBefore, ACert.NotAfter);
            // The answer overrides the verification in both directions: it can let a self-signed
            // certificate in and turn a verified one away.
            VAccept = c.Accept;
        });
        if (c.Accept) {
            tls.Client.OpenConnection();
            EXPECT_TRUE(tls.Handler.Encrypted());
        } else {
            if (const auto e = RAISED(tls.Client.OpenConnection(), EIdTLSCertificateRejected)) {
                EXPECT_EQ(e->Fingerprint(), c.Certificate->Fingerprint);
                // The reason depends on what was wrong: a verified certificate is reported as
                // refused by the decision, a self-signed one by its own defect.
                EXPECT_EQ(e->Message(), std::string("The certificate of 127.0.0.1 was not accepted: ") +
                                            (c.Verified ? "it was refused." : "it is self-signed."));
            }
            EXPECT_FALSE(tls.Client.IsConnected());
        }
        // One question per connection, also for a certificate that has already passed
        // verification.
        EXPECT_EQ(calls, 1);
        // Also reached after a refused connection, so closing a client that never opened must not
        // raise.
        tls.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
    }
}

TEST(IOHandlerTLSTest, ATrustedFingerprintIsAcceptedWithoutAHook)
{
    ScriptedServer peer(OverTls([](TlsPeer& ATls) { ATls.ReadUntilClose(); }, Certificates().SelfSigned.File), 2);
    {
        TlsClient tls(peer.Port());
        // The fingerprint of a different certificate: setting one must not loosen the check for
        // the rest.
        tls.Handler.SetTrustedFingerprint(Certificates().Other.Fingerprint);
        EXPECT_RAISES(tls.Client.OpenConnection(), EIdTLSCertificateRejected,
                      "The certificate of 127.0.0.1 was not accepted: it is self-signed.");
    }
    TlsClient tls(peer.Port());
    std::string fingerprint = Certificates().SelfSigned.Fingerprint;
    // Lower case is used to show that the comparison ignores case. The cast to unsigned char is
    // needed because tolower is undefined for negative values.
    for (char& c : fingerprint)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    tls.Handler.SetTrustedFingerprint(fingerprint);
    tls.Client.OpenConnection();
    EXPECT_TRUE(tls.Handler.Encrypted());
    // Trust by fingerprint lets the connection through but does not turn the certificate into a
    // verified one, so code that asks Verified still gets the truth.
    EXPECT_FALSE(tls.Handler.PeerCertificate().Verified());
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

TEST(IOHandlerTLSTest, NothingGoesOutAfterARefusedCertificate)
{
    // The peer finishes its part and then waits without closing, so the errors below come from the
    // state of the client's session and not from a lost connection.
    ScriptedServer peer([](PeerSocket& APeer, int) {
        TlsPeer tls(APeer, Certificates().SelfSigned.File);
        tls.Accept();
        APeer.WaitClosed(5000);
    });
    TlsClient tls(peer.Port(), false);
    tls.Client.OpenConnection();
    EXPECT_RAISES(tls.Handler.StartTLS(), EIdTLSCertificateRejected,
                  "The certificate of 127.0.0.1 was not accepted: it is self-signed.");
    // The socket is still open, but the session failed: no plain text, no retry.
    const std::string failed = "The TLS session has failed; nothing more can be sent or received.";
    // The write must raise and not fall back to the open socket, where the user name would travel
    // in plain text.
    EXPECT_RAISES(tls.Client.WriteLine("USER secret-user"), EIdTLSError, failed);
    EXPECT_RAISES(tls.Handler.StartTLS(), EIdTLSError, failed);
    tls.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    // Searches what the peer received on its socket, so plain text sent outside the session would
    // show up here.
    EXPECT_EQ(peer.Received().find("secret-user"), std::string::npos);
}

TEST(IOHandlerTLSTest, ASecondConnectionResumesTheSessionAndTakesTheSameCertificate)
{
    ScriptedServer peer(OverTls([](TlsPeer& ATls) {
        // A line after the handshake carries the TLS 1.3 session tickets along.
        ATls.SendLine("ready");
        ATls.ReadUntilClose();
    }, Certificates().SelfSigned.File), 2);
    TlsClient control(peer.Port());
    // The one place where this certificate is trusted. The data handler below gets no setting of
    // its own for it.
    control.Handler.SetTrustedFingerprint(Certificates().SelfSigned.Fingerprint);
    control.Client.OpenConnection();
    // The read is needed for more than the text: TLS 1.3 tickets follow the handshake, and the
    // client takes them in while it reads. Without them there would be no session to resume.
    EXPECT_EQ(control.Client.ReadLine(), "ready");
    EXPECT_FALSE(control.Handler.SessionReused());

    // As an FTP data connection: no CA file, no hook, an address for a host.
    TIdIOHandlerTLS dataHandler(nullptr);
    // Set before the connection is opened, because the session has to be offered in the first
    // message of the handshake.
    dataHandler.ShareSessionOf(&control.Handler);
    dataHandler.SetImplicitTLS(true);
    TIdTCPClient data(nullptr);
    data.SetIOHandler(&dataHandler);
    data.SetHost("127.0.0.1");
    data.SetPort(peer.Port());
    data.SetReadTimeout(5000);
    data.OpenConnection();
    // The handler has neither a CA file nor a fingerprint for this self-signed certificate, so the
    // open succeeds on the strength of the resumed session.
    EXPECT_TRUE(dataHandler.SessionReused());
    EXPECT_EQ(data.ReadLine(), "ready");
    data.CloseConnection();
    data.SetIOHandler(nullptr);
    control.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

// ---------------------------------------------------------------------------------
// Hostile peers: a clear error, within the bound

namespace {

// A peer script and the error it must lead to. Why doubles as a switch between the two exceptions
// the test expects.
struct HostilePeerCase {
    const char* Name;
    ScriptedServer::Handler Peer;
    const char* Why; // after "TLS handshake with 127.0.0.1 failed: "; empty for a read time-out
};

// The byte strings carry explicit lengths because some contain zero bytes, at which a plain
// literal would be cut off. In the oversized case the length field 0xffff announces 65535 bytes,
// more than TLS allows for a record, so the header alone is enough to reject it.
std::vector<HostilePeerCase> HostilePeers()
{
    return {
        {"PlainTextInsteadOfAHandshake", SendAndWait("220 plain FTP here\r\n"),
         "the server did not answer with TLS (wrong version number)"},
        {"GarbageInsteadOfAHandshake", SendAndWait(std::string("\x00\xff\x13\x37garbage", 11) + std::string(600, 'x')),
         "the server did not answer with TLS (wrong version number)"},
        {"ClosesInTheMiddleOfTheHandshake",
         [](PeerSocket& APeer, int) {
             // The whole ClientHello, so that the close is a FIN and not a reset.
             const std::string header = APeer.ReadExact(5, 5000);
             // The last two header bytes give the length of the record, high byte first: 2 and 0
             // mean 2 * 256 + 0 = 512 more bytes. The casts keep a byte above 127 from becoming
             // negative where char is signed.
             APeer.ReadExact(static_cast<uint8_t>(header[3]) * 256u + static_cast<uint8_t>(header[4]), 5000);
             // The start of a ServerHello record, then the end.
             APeer.Send(std::string("\x16\x03\x03\x00\x7a\x02\x00", 7));
             // The header announced 0x7a, that is 122 bytes, and two were sent, so the client is
             // still waiting for the other 120 when the connection closes.
             APeer.Close();
         },
         "the server closed the connection during the handshake"},
        {"OversizedRecordInTheHandshake", SendAndWait(std::string("\x16\x03\x03\xff\xff", 5) + std::string(70000, 'A')),
         "the server sent a record larger than TLS allows (encrypted length too long)"},
        {"SilenceAfterTheClientHello", [](PeerSocket& APeer, int) { APeer.WaitClosed(10000); }, ""},
    };
}

class HostilePeer : public ::testing::TestWithParam<HostilePeerCase> {};

} // namespace

TEST_P(HostilePeer, EndsTheHandshakeWithAClearErrorInBoundedTime)
{
    const HostilePeerCase& c = GetParam();
    ScriptedServer peer(c.Peer);
    TlsClient tls(peer.Port());
    // Much shorter than the client's read time-out of 5000. In the silent case an end within 3000
    // therefore shows that the handshake limit did the work.
    tls.Handler.SetHandshakeTimeout(400);
    const auto start = Clock::now();
    bool ended = RunWithTimeout(
        [&] {
            // An empty reason selects the plain read time-out; any other text is built into the
            // full handshake message.
            if (std::string(c.Why).empty())
                EXPECT_RAISES(tls.Client.OpenConnection(), EIdReadTimeout, "Read Timeout");
            else
                EXPECT_RAISES(tls.Client.OpenConnection(), EIdTLSHandshakeFailed,
                              std::string("TLS handshake with 127.0.0.1 failed: ") + c.Why + ".");
        },
        10000);
    ASSERT_TRUE(ended);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(tls.Client.IsConnected());
    // With implicit TLS a failed handshake also closes the connection, so a later write meets a
    // closed connection and not a failed session.
    EXPECT_RAISES(tls.Client.WriteLine("USER x"), EIdConnClosedGracefully, "Connection Closed Gracefully.");
}

// ValuesIn copies the cases, so the vector returned by HostilePeers may go right after this
// statement.
INSTANTIATE_TEST_SUITE_P(IOHandlerTLSTest, HostilePeer, ::testing::ValuesIn(HostilePeers()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(IOHandlerTLSTest, WithoutAHandshakeTimeoutTheReadTimeoutBoundsTheHandshake)
{
    ScriptedServer peer([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); });
    TlsClient tls(peer.Port());
    // Zero switches off the handshake's own limit and leaves the read time-out as the bound.
    tls.Handler.SetHandshakeTimeout(0);
    tls.Client.SetReadTimeout(400);
    const auto start = Clock::now();
    // The outer limit of 8000 is shorter than the peer's wait of 10000, so an unbounded handshake
    // is caught before a close by the peer could end it.
    const bool ended =
        RunWithTimeout([&] { EXPECT_RAISES(tls.Client.OpenConnection(), EIdReadTimeout, "Read Timeout"); }, 8000);
    ASSERT_TRUE(ended) << "the handshake waited without a limit";
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(tls.Client.IsConnected());
}

TEST(IOHandlerTLSTest, ABrokenRecordInTheStreamIsAnErrorNotAHang)
{
    struct BrokenRecordCase {
        // A string and not a char pointer, since the records contain zero bytes that must be sent.
        std::string Record;
        const char* Message;
    };
    // The first record fails on its announced length of 65535. The second announces 0x20, or 32
    // bytes, and delivers just that many, so it is complete and fails when it is decrypted. The
    // two cases thus reach different checks.
    const BrokenRecordCase cases[] = {
        {std::string("\x17\x03\x03\xff\xff", 5) + std::string(70000, 'B'),
         "TLS error while receiving: the server sent a record larger than TLS allows (encrypted length too long)."},
        {std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'C'),
         "TLS error while receiving: decryption failed or bad record mac."},
    };
    for (const BrokenRecordCase& c : cases) {
        ScriptedServer peer(OverTls([&](TlsPeer& ATls) {
            // A good line first, so the session is known to work and the error that follows
            // belongs to the broken record.
            ATls.SendLine("ok");
            // SendRaw bypasses the peer's encryption, so the client gets these bytes as they
            // stand.
            ATls.SendRaw(c.Record);
            ATls.Socket().WaitClosed(5000);
        }));
        TlsClient tls(peer.Port());
        tls.Client.OpenConnection();
        EXPECT_EQ(tls.Client.ReadLine(), "ok");
        const auto start = Clock::now();
        EXPECT_RAISES(tls.Client.ReadLine(), EIdTLSError, c.Message);
        EXPECT_LT(MsSince(start), 3000);
        tls.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
    }
}

// ---------------------------------------------------------------------------------
// Data connections of one control connection

namespace {

// A client's data connection to APort that resumes AControl's session.
struct DataClient {
    // Points the handler at the control connection's session before anything is opened. No CA file
    // or fingerprint is set here, so the certificate is judged by the control connection. AControl
    // must outlive this object.
    DataClient(TIdIOHandlerTLS& AControl, int APort)
    {
        Handler.ShareSessionOf(&AControl);
        Handler.SetImplicitTLS(true);
        Client.SetIOHandler(&Handler);
        Client.SetHost("127.0.0.1");
        Client.SetPort(APort);
        Client.SetReadTimeout(5000);
    }
    ~DataClient() { Client.SetIOHandler(nullptr); }

    // Before the client, so that it is destroyed after it.
    TIdIOHandlerTLS Handler{nullptr};
    TIdTCPClient Client{nullptr};
};

// How the first data connection ends, on the peer's side and the client's.
struct DataEndCase {
    const char* Name;
    std::function<void(PeerSocket&)> Peer;
    std::function<void(DataClient&)> Client;
};

// Each entry ends the first data connection in a different way. The client halves open and close
// the connection themselves, so the test that runs them adds nothing around the call.
std::vector<DataEndCase> DataEnds()
{
    return {
        {"AbortedUploadWithoutCloseNotify",
         [](PeerSocket& APeer) {
             TlsPeer tls(APeer, Certificates().Good.File);
             tls.Accept();
             tls.ReadUntilClose();
         },
         [](DataClient& AData) {
             AData.Client.OpenConnection();
             const std::string bytes = RandomBytes(300000, 12);
             AData.Client.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
             // Switching close_notify off just before the close turns a normal end into an abort
             // as the peer sees it.
             AData.Handler.SetSendCloseNotify(false);
             AData.Client.CloseConnection();
         }},
        {"AbortedDownloadWithoutCloseNotify",
         [](PeerSocket& APeer) {
             TlsPeer tls(APeer, Certificates().Good.File);
             tls.Accept();
             tls.Send(RandomBytes(100000, 13));
             APeer.WaitClosed(5000);
         },
         [](DataClient& AData) {
             AData.Client.OpenConnection();
             char some[1000];
             // Takes 1000 of the 100000 bytes sent, so the connection is dropped with data still
             // on its way.
             AData.Client.ReadExact(some, sizeof some);
             AData.Handler.SetSendCloseNotify(false);
             AData.Client.CloseConnection();
         }},
        {"ResetByThePeer",
         [](PeerSocket& APeer) {
             TlsPeer tls(APeer, Certificates().Good.File);
             tls.Accept();
             tls.Send("partial");
             APeer.Reset();
         },
         [](DataClient& AData) {
             AData.Client.OpenConnection();
             TMemoryStream received;
             // Expects the common base class: whether the client meets the reset or a cut-off
             // stream first is left open.
             EXPECT_THROW(AData.Client.ReadIntoStream(&received, -1, true), EIdException);
             AData.Client.CloseConnection();
         }},
        {"TimedOut",
         [](PeerSocket& APeer) {
             TlsPeer tls(APeer, Certificates().Good.File);
             tls.Accept();
             APeer.WaitClosed(5000);
         },
         [](DataClient& AData) {
             // Lowered before the connection opens, in place of the constructor's 5000, to keep
             // the case short.
             AData.Client.SetReadTimeout(200);
             AData.Client.OpenConnection();
             EXPECT_RAISES(AData.Client.ReadLine(), EIdReadTimeout, "Read Timeout");
             AData.Handler.SetSendCloseNotify(false);
             AData.Client.CloseConnection();
         }},
        {"FailedHandshake",
         [](PeerSocket& APeer) {
             // The ClientHello is read in full, first the 5-byte header and then the length it
             // gives, so that the close below arrives as an orderly end and not as a reset.
             const std::string header = APeer.ReadExact(5, 5000);
             APeer.ReadExact(static_cast<uint8_t>(header[3]) * 256u + static_cast<uint8_t>(header[4]), 5000);
             APeer.Send(std::string("\x16\x03\x03\x00\x7a\x02\x00", 7));
             APeer.Close();
         },
         [](DataClient& AData) {
             // The connection fails while opening, so there was never a data session to end, yet
             // the control session must still be usable afterwards.
             EXPECT_THROW(AData.Client.OpenConnection(), EIdTLSHandshakeFailed);
             AData.Client.CloseConnection();
         }},
    };
}

class DataEnd : public ::testing::TestWithParam<DataEndCase> {};

} // namespace

TEST_P(DataEnd, TheNextDataConnectionStillResumesTheControlSession)
{
    // OpenSSL takes a session that ended without close_notify, or with a fatal alert,
    // for one that cannot be resumed; the next data connection must resume the control
    // connection's session all the same, as servers that require it refuse it else.
    const DataEndCase& c = GetParam();
    // Both versions matter because the session reaches the client differently: in TLS 1.2 during
    // the handshake, in TLS 1.3 with tickets after it.
    for (const bool tls12 : {true, false}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
        ScriptedServer peer(
            [&](PeerSocket& APeer, int AIndex) {
                // Index 0 is the control connection, 1 the data connection that ends badly and 2
                // the one that must resume. The client opens them one after the other, which keeps
                // the numbers in step.
                if (AIndex == 1)
                    return c.Peer(APeer);
                TlsPeer tls(APeer, Certificates().Good.File);
                // Set before Accept, since the version is settled in the handshake.
                if (tls12)
                    tls.LimitToTLS12();
                tls.Accept();
                // Acts like a server that insists on reuse. The client would then read the 522
                // line where "ready" is expected.
                if (AIndex == 2 && !tls.SessionReused()) {
                    tls.SendLine("522 SSL connection failed: session reuse required");
                    return;
                }
                // A line after the handshake carries the TLS 1.3 session tickets along.
                tls.SendLine("ready");
                tls.ReadUntilClose();
            },
            3);
        TlsClient control(peer.Port());
        control.Client.OpenConnection();
        // Reading this line is also what brings the TLS 1.3 tickets into the control handler
        // before a data connection needs them.
        EXPECT_EQ(control.Client.ReadLine(), "ready");
        {
            // The inner block destroys the first data client before the second is made, so
            // whatever its ending does to the shared session has happened by then.
            DataClient first(control.Handler, peer.Port());
            c.Client(first);
        }
        DataClient second(control.Handler, peer.Port());
        second.Client.OpenConnection();
        EXPECT_TRUE(second.Handler.SessionReused());
        EXPECT_EQ(second.Client.ReadLine(), "ready");
        second.Client.CloseConnection();
        control.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
    }
}

INSTANTIATE_TEST_SUITE_P(IOHandlerTLSTest, DataEnd, ::testing::ValuesIn(DataEnds()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(IOHandlerTLSTest, ADataConnectionWithAnotherCertificateIsRefused)
{
    // Another valid certificate of the same authority, on a data connection that does
    // not resume the control connection's session: another server may be answering.
    ScriptedServer peer(
        [](PeerSocket& APeer, int AIndex) {
            // The certificate changes with the connection: the control connection sees one, the
            // data connection the other.
            TlsPeer tls(APeer, AIndex == 0 ? Certificates().Good.File : Certificates().Other.File);
            tls.Accept();
            tls.SendLine("ready");
            tls.ReadUntilClose();
        },
        2);
    TlsClient control(peer.Port());
    control.Client.OpenConnection();
    EXPECT_EQ(control.Client.ReadLine(), "ready");
    DataClient data(control.Handler, peer.Port());
    // The certificate is not refused for its issuer or its dates. What counts is the comparison
    // with the control connection's certificate, as the message says.
    if (const auto e = RAISED(data.Client.OpenConnection(), EIdTLSCertificateRejected)) {
        EXPECT_EQ(e->Message(), "The certificate of 127.0.0.1 was not accepted: it is not the certificate of the "
                                "control connection.");
        // The exception carries the fingerprint of the certificate that was turned away, not of
        // the one expected.
        EXPECT_EQ(e->Fingerprint(), Certificates().Other.Fingerprint);
    }
    EXPECT_FALSE(data.Client.IsConnected());
    control.Client.CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
}

TEST(IOHandlerTLSTest, TheCommonNameIsNoSubjectAltName)
{
    // A certificate whose only name is its common name names no host (RFC 9525).
    ScriptedServer peer(OverTls([](TlsPeer& ATls) { ATls.ReadUntilClose(); }, Certificates().CommonNameOnly.File));
    TlsClient tls(peer.Port());
    // Replaces the address as the name to check, while the TCP connection still goes to 127.0.0.1.
    // The message below therefore speaks of localhost.
    tls.Handler.SetHostName("localhost");
    EXPECT_RAISES(tls.Client.OpenConnection(), EIdTLSCertificateRejected,
                  "The certificate of localhost was not accepted: it was issued for another name.");
    EXPECT_FALSE(tls.Client.IsConnected());
    ASSERT_TRUE(peer.WaitDone());
}

TEST(IOHandlerTLSTest, ARenegotiationIsRefusedWithAClearErrorInBoundedTime)
{
    struct RenegotiationCase {
        const char* Name;
        // What the client does once the peer has asked for the renegotiation.
        std::function<void(TlsClient&)> Client;
    };
    // The request can be met by the read that is waiting, or it can lie between a wait and a
    // write. Both paths must end in the same error.
    const RenegotiationCase cases[] = {
        {"a read meets it", [](TlsClient& ATls) { ATls.Client.ReadLine(); }},
        {"a write follows a wait that met it",
         [](TlsClient& ATls) {
             ATls.Client.ReadLine("\n", 300);
             // The peer reads nothing, so 4 MiB are more than the socket buffers can be expected
             // to take. A client that went on writing would block, and the time bound would show
             // it.
             const std::string bytes = RandomBytes(4 * 1024 * 1024, 14);
             ATls.Client.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
         }},
    };
    for (const RenegotiationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedServer peer([](PeerSocket& APeer, int) {
            TlsPeer tls(APeer, Certificates().Good.File);
            // TLS 1.3 has no renegotiation, so the session must be held at TLS 1.2 for the request
            // to exist at all.
            tls.LimitToTLS12();
            tls.Accept();
            tls.SendLine("first");
            tls.Renegotiate();
            // The peer reads and sends nothing more: a client that renegotiated would wait
            // for its answer.
            APeer.WaitClosed(10000);
        });
        TlsClient tls(peer.Port());
        tls.Client.SetReadTimeout(2000);
        tls.Client.OpenConnection();
        EXPECT_EQ(tls.Handler.ProtocolVersion(), "TLSv1.2");
        EXPECT_EQ(tls.Client.ReadLine(), "first");
        const auto start = Clock::now();
        // The outer limit of 8000 ends before the peer's wait of 10000, so a client that hangs is
        // reported as such and not rescued by the peer's close.
        const bool ended = RunWithTimeout(
            [&] {
                // The expectation covers the whole client step, so in the second case it holds
                // whether the wait or the write raises.
                EXPECT_RAISES(c.Client(tls), EIdTLSError,
                              "The server asked to renegotiate the TLS session; renegotiation is refused.");
            },
            8000);
        ASSERT_TRUE(ended) << "the client waited without a limit";
        EXPECT_LT(MsSince(start), 3000);
        // Nothing more goes through the session.
        EXPECT_THROW(tls.Client.WriteLine("more"), EIdTLSError);
        tls.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
    }
}

TEST(IOHandlerTLSTest, NoWritePathSendsPlainBytesAfterAFailedHandshake)
{
    struct WritePathCase {
        const char* Name;
        std::function<void(TIdTCPClient&, const std::string& AFile)> Write;
    };
    // Lines, buffers, streams and files are listed separately because a file can be sent without
    // passing through the handler's ordinary write. Each entry carries the same text, so one
    // search of the peer's input serves them all.
    const WritePathCase cases[] = {
        {"a line", [](TIdTCPClient& AClient, const std::string&) { AClient.WriteLine("secret-bytes"); }},
        {"a buffer", [](TIdTCPClient& AClient, const std::string&) { AClient.WriteBytes("secret-bytes", 12); }},
        {"a memory stream",
         [](TIdTCPClient& AClient, const std::string&) {
             TMemoryStream m;
             m.WriteBuffer("secret-bytes", 12);
             AClient.WriteFromStream(&m, true, false, 0);
         }},
        {"a file stream, zero-copy",
         [](TIdTCPClient& AClient, const std::string& AFile) {
             TFileStream f(AFile, fmOpenRead | fmShareDenyNone);
             AClient.WriteFromStream(&f, true, false, 0);
         }},
        {"a whole file", [](TIdTCPClient& AClient, const std::string& AFile) { AClient.SendFileContents(AFile, true); }},
        {"a whole file, copied",
         [](TIdTCPClient& AClient, const std::string& AFile) { AClient.SendFileContents(AFile, false); }},
    };
    TempDir dir;
    // One file is enough for all cases; those that need no file ignore its name.
    WriteFileBytes(dir.File("secret.txt"), "secret-bytes");
    for (const WritePathCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedServer peer([](PeerSocket& APeer, int) {
            TlsPeer tls(APeer, Certificates().SelfSigned.File);
            tls.Accept();
            APeer.WaitClosed(5000);
        });
        TlsClient tls(peer.Port(), false);
        tls.Client.OpenConnection();
        EXPECT_THROW(tls.Handler.StartTLS(), EIdTLSCertificateRejected);
        // Still false after the failure. If it turned true, the whole-file send could hand the
        // file straight to the socket and go round the failed session.
        EXPECT_FALSE(tls.Handler.SendsBytesUnchanged());
        // The write raises although the TCP connection is still open; the failed session and not
        // the socket decides.
        EXPECT_RAISES(c.Write(tls.Client, dir.File("secret.txt")), EIdTLSError,
                      "The TLS session has failed; nothing more can be sent or received.");
        tls.Client.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
        // Checked on the bytes the peer received, because an exception alone would not prove that
        // nothing had gone out before it.
        EXPECT_EQ(peer.Received().find("secret-bytes"), std::string::npos);
    }
}
