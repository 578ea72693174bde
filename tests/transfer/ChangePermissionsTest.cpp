// The change of permissions through the server interface over FTP, against a scripted
// server: SITE CHMOD with the mode in octal, and what each kind of reply means (done; the
// server cannot change permissions at all; this change refused).
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "tests/support/ScriptedFtpServer.h"
#include "transfer/FtpFileServer.h"

namespace plovik::test {
namespace {

// A logged-in connection whose server answers SITE with AReply.
struct ChmodSession {
    explicit ChmodSession(std::string AReply)
        : Reply(std::move(AReply)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              if (CommandWord(ALine) != "SITE")
                  return false;
              APeer.SendLine(Reply);
              return true;
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->ConnectAndLogin(true, -1);
    }
    // The lines sent after the login.
    std::vector<std::string> Sent()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        const std::vector<std::string> lines = Peer.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }
    std::string Reply;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

TEST(ChangePermissions, OverFtpEachReplyMeansDoneCannotOrRefused)
{
    enum TOutcome { Done, Cannot, Refused };
    struct Case {
        const char* Reply;
        TOutcome Outcome;
    };
    for (const Case& c : {Case{"200 SITE CHMOD command successful.", Done}, Case{"250 Mode changed", Done},
                          Case{"500 Unknown SITE command.", Cannot}, Case{"502 SITE CHMOD not implemented.", Cannot},
                          Case{"504 Command not implemented for that parameter.", Cannot},
                          Case{"550 Permission denied.", Refused}, Case{"451 Try again later.", Refused}}) {
        SCOPED_TRACE(c.Reply);
        ChmodSession s(c.Reply);
        TFtpFileServer server(s.Ftp.get());
        if (c.Outcome == Refused) {
            EXPECT_THROW(server.ChangePermissions("/dir/a b.txt", 04755), EIdProtocolReplyError);
        } else {
            EXPECT_EQ(server.ChangePermissions("/dir/a b.txt", 04755), c.Outcome == Done);
        }
        EXPECT_EQ(s.Sent(), (std::vector<std::string>{"SITE CHMOD 4755 /dir/a b.txt"}));
    }
}

TEST(ChangePermissions, APathWithALineEndIsRefusedBeforeAnythingIsSent)
{
    ChmodSession s("200 OK");
    TFtpFileServer server(s.Ftp.get());
    EXPECT_THROW(server.ChangePermissions("/a.txt\r\nDELE /b.txt", 0644), std::exception);
    EXPECT_TRUE(s.Sent().empty());
}

} // namespace
} // namespace plovik::test
