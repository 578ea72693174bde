/*
 * Tests intercepts that see, and may rewrite, the data blocks of a connection, first by calling
 * the chain directly and then through a real client and a scripted peer. Handlers get each block
 * as a stream and change it in place, so what one intercept leaves there is what the next one
 * sees. Connect events and outgoing data run from A to B, while received data and disconnect
 * events run from B to A. The handlers write to one shared list, and its order is what the chain
 * tests compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "connection/IdIntercept.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::Open;

// Rewinds before reading, so the result is the whole block wherever the position was; afterwards
// the position is at the end.
std::string StreamText(TStream* AStream)
{
    std::string s(static_cast<size_t>(AStream->Size()), '\0');
    AStream->SetPosition(0);
    AStream->ReadBuffer(s.data(), AStream->Size());
    return s;
}

// The size is cut to zero first, or a shorter text would leave the tail of the old block behind.
void ReplaceStream(TStream* AStream, const std::string& AText)
{
    AStream->SetSize(0);
    AStream->SetPosition(0);
    AStream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

// Two intercepts A -> B that record what they see in one shared list.
struct Chain {
    // The handlers capture this, so a Chain must not be copied or moved once built. The name is
    // captured by value because the local string ends with each loop pass.
    Chain()
    {
        for (auto* i : {&A, &B}) {
            const std::string name = i == &A ? "A" : "B";
            i->SetOnConnect([this, name](TIdConnectionIntercept*) { Seen.push_back(name + ":connect"); });
            i->SetOnDisconnect([this, name](TIdConnectionIntercept*) { Seen.push_back(name + ":disconnect"); });
            i->SetOnReceive([this, name](TIdConnectionIntercept*, TStream* S) {
                Seen.push_back(name + ":receive:" + StreamText(S));
            });
            i->SetOnSend([this, name](TIdConnectionIntercept*, TStream* S) { Seen.push_back(name + ":send:" + StreamText(S)); });
        }
        A.SetNextIntercept(&B);
    }
    TIdConnectionIntercept A{nullptr};
    TIdConnectionIntercept B{nullptr};
    std::vector<std::string> Seen;
};

TEST(InterceptChain, InboundDataReachesTheNextInterceptFirstAndOutboundThisOneFirst)
{
    Chain chain;
    TComponent connection(nullptr);
    // Attaching the head alone is enough: B receives the same connection through the chain, and
    // Detach on A clears both.
    chain.A.AttachTo(&connection);
    EXPECT_EQ(chain.A.AttachedConnection(), &connection);
    EXPECT_EQ(chain.B.AttachedConnection(), &connection);
    TMemoryStream block;
    block.WriteBuffer("in", 2);
    block.SetPosition(0);
    chain.A.FilterReceived(&block);
    ReplaceStream(&block, "out");
    block.SetPosition(0);
    chain.A.FilterOutgoing(&block);
    chain.A.Detach();
    EXPECT_EQ(chain.A.AttachedConnection(), nullptr);
    EXPECT_EQ(chain.B.AttachedConnection(), nullptr);
    EXPECT_EQ(chain.Seen, (std::vector<std::string>{"A:connect", "B:connect", "B:receive:in", "A:receive:in",
                                                     "A:send:out", "B:send:out", "B:disconnect", "A:disconnect"}));
}

TEST(InterceptChain, ADestroyedNextInterceptLeavesTheChain)
{
    TIdConnectionIntercept first(nullptr);
    auto second = std::make_unique<TIdConnectionIntercept>(nullptr);
    first.SetNextIntercept(second.get());
    EXPECT_EQ(first.NextIntercept(), second.get());
    // The first intercept must drop its pointer when the next one dies, or the two filter calls
    // below would go through a dangling pointer.
    second.reset();
    EXPECT_EQ(first.NextIntercept(), nullptr);
    TMemoryStream block;
    block.WriteBuffer("x", 1);
    first.FilterReceived(&block); // nothing left to call
    first.FilterOutgoing(&block);
    EXPECT_TRUE(first.ClientSide());
}

TEST(InterceptOnConnection, SeesConnectDataAndCloseAndMayRewriteTheBytes)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.SendLine("hello");
        APeer.ReadLine();
        APeer.WaitClosed(5000);
    });
    Chain chain;
    // B upper-cases what arrives; A wraps what leaves in brackets.
    chain.B.SetOnReceive([&](TIdConnectionIntercept*, TStream* S) {
        // This handler replaces the recording one from Chain, so B now logs a bare "B:receive"
        // while A still logs the text it gets.
        std::string t = StreamText(S);
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        ReplaceStream(S, t);
        chain.Seen.push_back("B:receive");
    });
    chain.A.SetOnSend([&](TIdConnectionIntercept*, TStream* S) {
        // Cuts the two bytes of the line end before wrapping: "quit\r\n" has 6 bytes, the first 4
        // are kept, and "[quit]\r\n" is sent. The block must hold at least two bytes. The new text
        // is complete before ReplaceStream empties the stream.
        ReplaceStream(S, "[" + StreamText(S).substr(0, S->Size() - 2) + "]\r\n");
        chain.Seen.push_back("A:send");
    });
    TIdTCPClient client;
    std::vector<std::string> order;
    client.SetOnStatus([&](TObject*, TIdStatus, const std::string& AText) {
        // Only this status is logged, which pins its place after both connect events without tying
        // the test to other status texts.
        if (AText == "Connected.")
            chain.Seen.push_back("status:Connected.");
    });
    client.SetIntercept(&chain.A);
    Open(client, server.Port());
    EXPECT_EQ(chain.A.AttachedConnection(), &client);
    EXPECT_EQ(client.ReadLine(), "HELLO");
    client.WriteLine("quit");
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "[quit]\r\n");
    // "A:receive:HELLO\r\n" shows that A gets B's upper-cased block, and "B:send:[quit]\r\n" that
    // B gets A's bracketed one.
    EXPECT_EQ(chain.Seen, (std::vector<std::string>{"A:connect", "B:connect", "status:Connected.", "B:receive",
                                                     "A:receive:HELLO\r\n", "A:send", "B:send:[quit]\r\n",
                                                     "B:disconnect", "A:disconnect"}));
}

TEST(InterceptOnConnection, AnInterceptThatSwallowsABlockMakesTheReadWaitForMore)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.Send("dropkept\r\n");
        APeer.WaitClosed(5000);
    });
    TIdConnectionIntercept intercept(nullptr);
    intercept.SetOnReceive([](TIdConnectionIntercept*, TStream* S) {
        // Setting the size to zero removes the block; other blocks pass unchanged.
        if (StreamText(S) == "drop")
            S->SetSize(0);
    });
    TIdTCPClient client;
    client.SetRecvBufferSize(4); // "drop" arrives as a block of its own
    client.SetIntercept(&intercept);
    Open(client, server.Port());
    // The first block is empty after the filter, so the call must go on to the next receive and
    // return the 4 bytes of "kept", not 0. The line end stays behind for ReadLine.
    EXPECT_EQ(client.FillInputBuffer(true, 5000, true), 4);
    EXPECT_EQ(client.InboundBuffer()->TakeText(4), "kept");
    EXPECT_EQ(client.ReadLine(), "");
}

} // namespace
