// SendCommands: command lines written together, their replies read in order and counted,
// so that one not read (a time-out) is caught up with before the next command instead
// of being taken for its answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/IdException.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// After the login: SIZE is answered with the next of ASizes, MFMT with AMfmt ("" for
// none), NOOP with what is still owed and then 200.
struct PipelineSession {
    PipelineSession(std::vector<std::string> ASizes, std::string AMfmt)
        : Sizes(std::move(ASizes)), Mfmt(std::move(AMfmt)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              const std::string word = CommandWord(ALine);
              if (word == "SIZE") {
                  APeer.SendLine(Sizes.at(NextSize++));
              } else if (word == "MFMT") {
                  if (!Mfmt.empty())
                      APeer.SendLine(Mfmt);
                  else
                      Owed = "213 MFMT answered late";
              } else if (word == "NOOP") {
                  if (!Owed.empty())
                      APeer.SendLine(Owed);
                  Owed.clear();
                  APeer.SendLine("200 NOOP ok");
              } else {
                  return false;
              }
              return true;
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->ConnectAndLogin(true, -1);
    }

    std::vector<std::string> CommandLines()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }

    std::vector<std::string> Sizes;
    size_t NextSize = 0;
    std::string Mfmt;
    std::string Owed;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

TEST(SendCommands, ReadsOneReplyPerLineInOrderWhateverItsCode)
{
    PipelineSession s({"550 no such file"}, "213 Modify=20240102030405; a");
    std::vector<std::unique_ptr<TIdRFCReply>> replies;
    s.Ftp->SendCommands({"SIZE a", "MFMT 20240102030405 a"}, replies);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]->NumericCode(), 550);
    EXPECT_EQ(replies[1]->NumericCode(), 213);
    // The next command gets its own reply.
    EXPECT_EQ(s.Ftp->SendCommand("NOOP", static_cast<int16_t>(200)), 200);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"SIZE a", "MFMT 20240102030405 a", "NOOP"}));
}

TEST(SendCommands, AReplyNotReadIsCaughtUpWithBeforeTheNextCommand)
{
    PipelineSession s({"213 42", "213 7"}, "");
    s.Ftp->SetReadTimeout(300);
    s.Ftp->SetPendingReplyTimeout(300);
    std::vector<std::unique_ptr<TIdRFCReply>> replies;
    EXPECT_THROW(s.Ftp->SendCommands({"SIZE a", "MFMT 20240102030405 a"}, replies), EIdReadTimeout);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->NumericCode(), 213);
    // The late MFMT reply is read before SIZE b is sent, never as its answer.
    EXPECT_EQ(s.Ftp->Size("b"), 7);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"SIZE a", "MFMT 20240102030405 a", "NOOP", "SIZE b"}));
}

TEST(SendCommands, ALineThatWouldStartAnotherCommandSendsNothing)
{
    PipelineSession s({"213 1"}, "213 ok");
    std::vector<std::unique_ptr<TIdRFCReply>> replies;
    EXPECT_THROW(s.Ftp->SendCommands({"SIZE a", "MFMT 20240102030405 a\r\nDELE a"}, replies), EIdInvalidCommandText);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(s.CommandLines(), std::vector<std::string>{});
}

} // namespace
