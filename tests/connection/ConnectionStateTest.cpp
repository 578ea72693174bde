/*
 * Checks how a client connection opens, closes and hands over its IOHandler, mostly against a
 * ScriptedServer on the loopback address. A typical test opens a TIdTCPClient to the server's
 * port, provokes a close, a failure or a handler change, and compares the lines an EventRecorder
 * logged with the exact expected order. When the recorder is attached matters: before the open it
 * also sees the connect events, after it only what follows. Where a test calls WaitDone, the
 * client has closed or been destroyed first, because the Idle server script holds its connection
 * until the client goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/IdException.h"
#include "connection/IdIntercept.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::Open;

// One table row: what is passed to ReportStatus and the one text the status event must carry.
struct StatusCase {
    TIdStatus status;
    std::vector<std::string> args;
    std::string text;
};

TEST(ReportStatus, FormatsTheStatusTextWithTheArguments)
{
    // The rows cover uneven argument counts too. A missing argument leaves its place empty
    // ("Resolving hostname ."), and a surplus one is dropped. The "100%s" row shows that argument
    // text is inserted as it is and not taken as a format again.
    const StatusCase cases[] = {
        {hsResolving, {}, "Resolving hostname ."},
        {hsResolving, {"ftp.example"}, "Resolving hostname ftp.example."},
        {hsConnecting, {"127.0.0.1"}, "Connecting to 127.0.0.1."},
        {hsConnected, {"host"}, "Connected."},
        {hsDisconnecting, {}, "Disconnecting."},
        {hsDisconnected, {}, "Disconnected."},
        {hsStatusText, {}, ""},
        {ftpTransfer, {"Starting FTP transfer"}, "Starting FTP transfer"},
        {ftpReady, {"Transfer complete"}, "Transfer complete"},
        {ftpAborted, {"Transfer aborted", "ignored"}, "Transfer aborted"},
        {ftpReady, {"100%s"}, "100%s"},
    };
    TIdComponent component;
    EventRecorder events;
    events.AttachStatus(component);
    for (const auto& c : cases) {
        events.Clear();
        // ReportStatus gets its arguments as a braced list, whose length is fixed at compile time,
        // so each count needs its own call. A row with more than two arguments would lose the rest
        // here.
        if (c.args.empty())
            component.ReportStatus(c.status);
        else if (c.args.size() == 1)
            component.ReportStatus(c.status, {c.args[0]});
        else
            component.ReportStatus(c.status, {c.args[0], c.args[1]});
        const std::vector<EventRecorder::Event> seen = events.Events();
        // Has to be an ASSERT: with no event recorded, seen[0] below would read past the end of
        // the vector.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text, c.text);
        EXPECT_EQ(seen[0].Status, c.status);
        EXPECT_EQ(seen[0].Sender, &component);
    }
}

// A server that keeps the connection until the client goes (or a bound passes).
ScriptedServer::Handler Idle()
{
    return [](PeerSocket& APeer, int) { APeer.WaitClosed(10000); };
}

// The number of status lines before the connect completes is left open, so the last two events are
// checked from the end of the log and the earlier ones are searched.
TEST(OpenConnection, ReportsConnectedThenSignalsAndCopiesOnStatusToTheHandler)
{
    ScriptedServer server(Idle());
    TIdTCPClient client;
    EventRecorder recorder;
    recorder.Attach(client);
    Open(client, server.Port());
    const std::vector<EventRecorder::Event> events = recorder.Events();
    // At least one connecting status, the connected status and OnConnected. This also keeps the
    // index size() - 2 in range.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2].Line, "status:Connected.");
    EXPECT_EQ(events[events.size() - 2].Sender, &client);
    EXPECT_EQ(events.back().Line, "connected");
    EXPECT_EQ(events.back().Sender, &client);
    ASSERT_NE(client.IOHandler(), nullptr);
    // No handler was installed beforehand, so the open made one itself, and the client owns it.
    EXPECT_TRUE(client.OwnsIOHandler());
    EXPECT_EQ(client.SocketHandler(), client.IOHandler());
    bool sawConnecting = false;
    // The line goes on with the target, so only its start is compared; rfind with position 0
    // matches nowhere else.
    for (const auto& e : events)
        if (e.Line.rfind("status:Connecting to ", 0) == 0) {
            sawConnecting = true;
            EXPECT_EQ(e.Sender, client.IOHandler()); // the handler reports with itself as sender
        }
    EXPECT_TRUE(sawConnecting);
    EXPECT_TRUE(client.IsConnected());
}

TEST(OpenConnection, OnAnOpenConnectionRaisesAlreadyConnectedAndLeavesItOpen)
{
    ScriptedServer server(ReplyScript("220 hi", {"200 still here"}));
    TIdTCPClient client;
    Open(client, server.Port());
    ASSERT_RAISES(client.OpenConnection(-1), EIdAlreadyConnected, "Already connected.") << "a second open must raise";
    EXPECT_TRUE(client.IsConnected());
    // The greeting is first read after the refused open, so this and the NOOP exchange prove that
    // the old connection still works in both directions.
    EXPECT_EQ(client.ReadReply(), 220);
    EXPECT_EQ(client.SendCommand("NOOP", 200), 200);
}

TEST(OpenConnection, AFailedConnectClosesQuietlyAndKeepsTheHandler)
{
    plovik::test::ClosedPort closed;
    const int port = closed.Port();
    TIdTCPClient client;
    EventRecorder log;
    log.Attach(client);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    // The connect is expected to be refused; RAISED hands back the exception so that its error
    // code can be checked as well.
    if (const auto e = RAISED(client.OpenConnection(-1), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
    }
    // The shortened text covers both "Disconnecting." and "Disconnected.". A connection that never
    // came up must not be reported as ending.
    EXPECT_TRUE(log.Only("status:Disconnect").empty());
    EXPECT_TRUE(log.Only("disconnected").empty());
    ASSERT_NE(client.IOHandler(), nullptr);
    EXPECT_TRUE(client.OwnsIOHandler());
    EXPECT_FALSE(client.IsConnected());
}

// The server script serves two connections: index 0 sends a line and closes at once, index 1 sends
// a line and stays.
TEST(OpenConnection, AHandlerLeftClosedByThePeerIsReused)
{
    ScriptedServer server(
        [](PeerSocket& APeer, int AIndex) {
            APeer.SendLine(AIndex == 0 ? "first" : "second");
            if (AIndex == 0)
                APeer.Close();
            else
                APeer.WaitClosed(5000);
        },
        2);
    TIdTCPClient client;
    Open(client, server.Port());
    EXPECT_EQ(client.ReadLine(), "first");
    // This read is needed before the reopen: through it the client notices the peer's close, which
    // leaves the handler installed but closed.
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    TIdIOHandler* handler = client.IOHandler();
    ASSERT_NE(handler, nullptr);
    client.OpenConnection(-1);
    EXPECT_EQ(client.IOHandler(), handler);
    EXPECT_EQ(client.ReadLine(), "second");
}

TEST(OpenConnection, AFailingOnConnectedHandlerFailsTheConnectAndClosesTheHandler)
{
    ScriptedServer server(Idle());
    TIdTCPClient client;
    EventRecorder log;
    log.Attach(client);
    // Set after Attach, so that the recorder's own OnConnected handler does not take its place.
    client.SetOnConnected([](TObject*) { throw EIdException("handler refused"); });
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    ASSERT_RAISES(client.OpenConnection(-1), EIdException, "handler refused");
    // The socket was already connected when the handler threw, so the failed open has to close it
    // again, without any disconnect event.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_NE(client.IOHandler(), nullptr);
    EXPECT_TRUE(log.Only("status:Disconnect").empty());
    EXPECT_TRUE(log.Only("disconnected").empty());
}

TEST(CloseConnection, ByTheCallerReportsDisconnectingThenOnDisconnectedThenDisconnected)
{
    ScriptedServer server(Idle());
    TIdTCPClient client;
    Open(client, server.Port());
    // Attached after the open, so the log starts empty and holds only what the close reports.
    EventRecorder log;
    log.Attach(client);
    client.CloseConnection();
    // In a close by the caller OnDisconnected comes before the final status. When the peer closes,
    // the two come the other way round and "Disconnecting." is missing.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"status:Disconnecting.", "disconnected", "status:Disconnected."}));
    // Closing also removes a handler the client owns, so the second close below finds nothing to
    // do and reports nothing.
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.OwnsIOHandler());
    log.Clear();
    client.CloseConnection();
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_TRUE(server.WaitDone());
}

TEST(CloseConnection, ByThePeerReportsDisconnectedThenOnDisconnectedOnce)
{
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.Close(); });
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.Attach(client);
    // The peer's close is reported from inside this read, before the exception reaches the caller.
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"status:Disconnected.", "disconnected"}));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_NE(client.IOHandler(), nullptr); // stays installed until CloseConnection
    client.CloseConnection();
    // Still the two lines from the read: closing afterwards removes the handler but does not
    // report the end a second time.
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST(CloseConnection, AHandlerNotOwnedStaysInstalledClosed)
{
    ScriptedServer server(Idle());
    TIdTCPClient client;
    // Being the handler's component owner is separate from OwnsIOHandler, which stays false for a
    // handler passed in through SetIOHandler. Such a handler survives CloseConnection and can be
    // compared afterwards.
    auto* handler = new TIdIOHandlerSocket(&client);
    client.SetIOHandler(handler);
    EXPECT_FALSE(client.OwnsIOHandler());
    Open(client, server.Port());
    client.CloseConnection();
    EXPECT_EQ(client.IOHandler(), handler);
    EXPECT_FALSE(handler->IsOpen());
    // A closed handler is installed: reads that need bytes and writes report the close.
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_THROW(client.WriteLine("x"), EIdConnClosedGracefully);
}

TEST(Connection, WithoutAHandlerReadsAndWritesRaiseNotConnected)
{
    TIdTCPClient client;
    EXPECT_FALSE(client.IsConnected());
    ASSERT_RAISES(client.ReadLine(), EIdNotConnected, "Not Connected");
    EXPECT_THROW(client.WriteLine("x"), EIdNotConnected);
    // With these arguments the call returns 0 when there is no handler, where the read and the
    // write above raise.
    EXPECT_EQ(client.FillInputBuffer(false, -1, true), 0);
}

TEST(Connection, DestructionFiresNoEvents)
{
    ScriptedServer server(Idle());
    // Declared outside the block so that it outlives the client and could still record an event
    // fired by the destructor.
    EventRecorder log;
    {
        TIdTCPClient client;
        Open(client, server.Port());
        log.Attach(client);
    }
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_TRUE(server.WaitDone());
}

// Watches another component and records when it goes.
class Watcher : public TComponent {
public:
    Watcher() : TComponent(nullptr) {}
    // FreeNotification links the two components in both directions, so calling it on the watcher
    // is enough for the destruction of AComponent to reach Notification below.
    void Watch(TComponent* AComponent) { FreeNotification(AComponent); }
    std::vector<TComponent*> Gone;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override
    {
        // Notification also runs for insertions, which are skipped. The stored pointers serve for
        // comparison only, since the component is being destroyed.
        if (AOperation == opRemove)
            Gone.push_back(AComponent);
    }
};

TEST(IOHandlerProperty, ReplacingAnOwnedHandlerFreesIt)
{
    ScriptedServer server(Idle());
    TIdTCPClient client;
    Open(client, server.Port());
    Watcher watcher;
    TIdIOHandler* owned = client.IOHandler();
    watcher.Watch(owned);
    TIdIOHandlerSocket external(nullptr);
    client.SetIOHandler(&external);
    // The old handler is freed within SetIOHandler itself, and its removal is notified exactly
    // once.
    EXPECT_EQ(watcher.Gone, (std::vector<TComponent*>{owned}));
    EXPECT_FALSE(client.OwnsIOHandler());
    EXPECT_EQ(client.IOHandler(), &external);
    EXPECT_EQ(client.SocketHandler(), &external);
    // Detaches the handler that lives on the stack before it goes out of scope.
    client.SetIOHandler(nullptr);
}

// A handler that is not a socket handler.
class NullHandler : public TIdIOHandler {
public:
    using TIdIOHandler::TIdIOHandler;
    // The test below only installs this handler and moves no data through it; what counts is that
    // it does not derive from TIdIOHandlerSocket.
    bool IsReadable(int32_t) override { return false; }
    int32_t ReceiveInto(void*, int32_t) override { return 0; }
    int32_t SendFrom(const void*, int32_t ALength) override { return ALength; }
};

TEST(IOHandlerProperty, SocketHandlerIsSetOnlyForASocketHandlerAndADestroyedHandlerIsForgotten)
{
    TIdTCPConnection connection;
    auto handler = std::make_unique<NullHandler>(nullptr);
    connection.SetIOHandler(handler.get());
    EXPECT_EQ(connection.IOHandler(), handler.get());
    EXPECT_EQ(connection.SocketHandler(), nullptr);
    auto socketHandler = std::make_unique<TIdIOHandlerSocket>(nullptr);
    // The replaced NullHandler was not owned by the connection, so it must not be freed here: the
    // unique_ptr still holds it and deletes it later.
    connection.SetIOHandler(socketHandler.get());
    EXPECT_EQ(connection.SocketHandler(), socketHandler.get());
    // Destroying the installed handler has to clear both pointers, or the connection would keep
    // dangling ones.
    socketHandler.reset();
    EXPECT_EQ(connection.IOHandler(), nullptr);
    EXPECT_EQ(connection.SocketHandler(), nullptr);
    handler.reset(); // no longer referenced: nothing to clear
    EXPECT_EQ(connection.IOHandler(), nullptr);
}

TEST(InterceptProperty, ADestroyedInterceptIsForgotten)
{
    TIdTCPConnection connection;
    auto intercept = std::make_unique<TIdConnectionIntercept>(nullptr);
    connection.SetIntercept(intercept.get());
    EXPECT_EQ(connection.Intercept(), intercept.get());
    // Destroyed while still installed, so the connection must drop its pointer by itself.
    intercept.reset();
    EXPECT_EQ(connection.Intercept(), nullptr);
}

TEST(OpenAndReadAll, ReturnsEverythingUntilThePeerClosesAndCloses)
{
    // The last line has no line end, so a result built only from complete lines would lose "no
    // end".
    const std::string text = "line one\r\nline two\r\nno end";
    ScriptedServer server([text](PeerSocket& APeer, int) {
        APeer.Send(text);
        APeer.Close();
    });
    TIdTCPClient client;
    // Only host and port are set, without Open, because OpenAndReadAll makes the connection
    // itself.
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    EXPECT_EQ(client.OpenAndReadAll(), text);
    EXPECT_FALSE(client.IsConnected());
    // The handler is gone too, so the call ended in a full close; a close by the peer alone would
    // have left it installed.
    EXPECT_EQ(client.IOHandler(), nullptr);
}

} // namespace
