// Feature negotiation (RFC 2389): the FEAT reply parser, when FEAT is asked and how
// often, the servers that know no FEAT, and OPTS UTF8 ON.
#include <gtest/gtest.h>

#include <map>

#include "base/IdException.h"
#include "connection/IdRFCReply.h"
#include "ftp/IdFTPFeatures.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Covers features from the reply text up to the login. The parser tests feed canned lines through
// TIdRFCReply into ParseFeatureReply and compare either a flattened list or the exact error. The
// negotiation tests run a real client against a scripted server: FeatureSession maps command words
// to raw replies, the test logs in, and the commands the server received are compared with
// LoginLines() plus what should follow. Reading those commands closes the connection, so it comes
// after every check that needs a live session.
std::vector<TIdFTPFeature> Parse(const std::vector<std::string>& ALines)
{
    TStrings lines;
    for (const auto& line : ALines)
        lines.Add(line);
    TIdRFCReply reply;
    reply.ParseReplyLines(lines);
    return ParseFeatureReply(reply);
}

// Flattens the features to one string, so that a single comparison covers names, parameters and
// order. REST with STREAM becomes "REST(STREAM);" and SIZE without parameters "SIZE;". MLST
// parameters end in their own semicolon, which is why the expected text shows ";);" there.
std::string Listed(const std::vector<TIdFTPFeature>& AFeatures)
{
    std::string r;
    for (const auto& f : AFeatures)
        r += f.Name + (f.Params.empty() ? "" : "(" + f.Params + ")") + ";";
    return r;
}

struct FeatCase {
    const char* Name;
    std::vector<std::string> Reply;
    std::string Expected; // NAME(params); per feature
};

class FeatureReply : public ::testing::TestWithParam<FeatCase> {};

TEST_P(FeatureReply, ListsEachFeatureWithItsParameters)
{
    EXPECT_EQ(Listed(Parse(GetParam().Reply)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    RealServers, FeatureReply,
    ::testing::Values(
        FeatCase{"Pyftpdlib",
                 {"211-Features supported:", " EPRT", " EPSV", " MDTM", " MFMT",
                  " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;", " REST STREAM", " SIZE",
                  " TVFS", " UTF8", "211 End FEAT."},
                 "EPRT;EPSV;MDTM;MFMT;MLST(type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;);"
                 "REST(STREAM);SIZE;TVFS;UTF8;"},
        FeatCase{"Proftpd",
                 {"211-Features:", " LANG en-US*", " MDTM", " UTF8", " MLST modify*;perm*;size*;type*;UNIX.mode*;",
                  " REST STREAM", " SIZE", "211 End"},
                 "LANG(en-US*);MDTM;UTF8;MLST(modify*;perm*;size*;type*;UNIX.mode*;);REST(STREAM);SIZE;"},
        FeatCase{"LowerCaseNamesAndTrailingBlanks", {"211-Extensions", " size ", " mdtm", "211 END"}, "SIZE;MDTM;"},
        FeatCase{"OneLineMeansNone", {"211 No features"}, ""},
        FeatCase{"HeaderAndEndOnly", {"211-Features:", "211 End"}, ""}),
    [](const ::testing::TestParamInfo<FeatCase>& AInfo) { return std::string(AInfo.param.Name); });

struct MalformedFeatCase {
    const char* Name;
    std::vector<std::string> Reply;
    std::string Message;
};

class MalformedFeatureReply : public ::testing::TestWithParam<MalformedFeatCase> {};

TEST_P(MalformedFeatureReply, RaisesNamingTheLine)
{
    EXPECT_RAISES(Parse(GetParam().Reply), EIdFTPMalformedReply, GetParam().Message);
}

// A feature line needs exactly one leading blank: none, two, or a blank with nothing after it are
// all refused, and one bad line fails the whole reply. In the message a control character becomes
// "?", while the two bytes outside ASCII are quoted unchanged although they are refused in a name.
// The literal after \x7f is split in two because "EA" are hex digits and would otherwise be taken
// into the escape.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedFeatureReply,
    ::testing::Values(
        MalformedFeatCase{"NoLeadingBlank",
                          {"211-Features:", " SIZE", "MDTM", "211 End"},
                          "Malformed FEAT reply from the server: \"MDTM\""},
        MalformedFeatCase{"TwoLeadingBlanks",
                          {"211-Features:", "  SIZE", "211 End"},
                          "Malformed FEAT reply from the server: \"  SIZE\""},
        MalformedFeatCase{"BlankLine", {"211-Features:", " ", "211 End"}, "Malformed FEAT reply from the server: \" \""},
        MalformedFeatCase{"ControlCharacterInName",
                          {"211-Features:", std::string(" SI\x01ZE"), "211 End"},
                          "Malformed FEAT reply from the server: \" SI?ZE\""},
        MalformedFeatCase{"ByteOutsideAsciiInName",
                          {"211-Features:", " SIZ\xc3\x89", "211 End"},
                          "Malformed FEAT reply from the server: \" SIZ\xc3\x89\""},
        MalformedFeatCase{"ControlCharacterInParameters",
                          {"211-Features:", std::string(" REST STR\x7f" "EAM"), "211 End"},
                          "Malformed FEAT reply from the server: \" REST STR?EAM\""},
        MalformedFeatCase{"AnotherCode", {"214 Help"}, "Malformed FEAT reply from the server: \"214 Help\""}),
    [](const ::testing::TestParamInfo<MalformedFeatCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(MLSTFacts, NamesInLowerCaseWithWhetherTheyAreSentByDefault)
{
    std::string listed;
    // A "*" after a fact means it is sent by default and is not part of the name. The empty entry
    // between ";;" is skipped, and the last fact counts without a closing semicolon.
    for (const auto& f : ParseMLSTFacts("type*;Size*;modify;UNIX.mode;;unique*"))
        listed += f.Name + (f.Enabled ? "*" : "") + " ";
    EXPECT_EQ(listed, "type* size* modify unix.mode unique* ");
}

// ---------------------------------------------------------------------------------
// Negotiation on the control connection

const std::string kPyftpdlibFeat = "211-Features supported:\r\n EPRT\r\n EPSV\r\n MDTM\r\n"
                                   " MLST type*;perm*;size*;modify*;unique*;unix.mode;\r\n SIZE\r\n UTF8\r\n"
                                   "211 End FEAT.\r\n";

// A server that answers FEAT (and OPTS) with the given raw replies, or 500 without one.
struct FeatureSession {
    // The handler captures this and reads Replies at each command, so a session must stay where it
    // was built. The negotiation switch is set in the body, before any test connects, because the
    // login is what acts on it.
    explicit FeatureSession(std::map<std::string, std::string> AReplies, bool ANegotiate = true)
        : Replies(std::move(AReplies)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              // Looks up the command word alone, so "OPTS UTF8 ON" is found under "OPTS".
              // Returning false for other words leaves them to the scripted server, which is how
              // the login works without entries for it.
              auto it = Replies.find(CommandWord(ALine));
              if (it == Replies.end())
                  return false;
              // Sent as it stands, so each entry carries its own line ends and may span several
              // lines.
              APeer.Send(it->second);
              return true;
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->SetNegotiateFeatures(ANegotiate);
    }

    // Closes the client first, so that the server's session can end; WaitDone then makes sure that
    // the list of lines is complete before it is read. The client is disconnected afterwards.
    std::vector<std::string> Lines()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        return Peer.Lines();
    }

    // The order of these three members matters. Peer's handler reads Replies and Ftp needs Peer's
    // port, so each is built after what it uses, and destruction runs in reverse: client, server,
    // then replies.
    std::map<std::string, std::string> Replies;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

TEST(FeatureNegotiation, OffByDefaultTheLoginAsksNoFeatures)
{
    // The server could answer FEAT here, so its absence from the received lines is the client's
    // own choice.
    FeatureSession s({{"FEAT", kPyftpdlibFeat}}, false);
    EXPECT_FALSE(s.Ftp->NegotiateFeatures());
    s.Ftp->ConnectAndLogin(true, -1);
    // Known() tells "not asked" from "asked, and there are none": it is false here, but true with
    // an empty list after a 500 or 502.
    EXPECT_FALSE(s.Ftp->Features().Known());
    EXPECT_EQ(s.Lines(), LoginLines());
}

TEST(FeatureNegotiation, AServerWithoutFeatAnnouncesNoneAndTheLoginSucceeds)
{
    // Both codes mean that the command is not available, which counts as an answer and not as a
    // failure of the login. Compare 530 further down, which does fail it.
    for (const std::string reply : {"500 Unknown command\r\n", "502 Not implemented\r\n"}) {
        FeatureSession s({{"FEAT", reply}});
        EventRecorder statuses;
        statuses.AttachStatus(*s.Ftp);
        s.Ftp->ConnectAndLogin(true, -1);
        EXPECT_TRUE(s.Ftp->Features().Known()) << reply;
        EXPECT_TRUE(s.Ftp->Features().Items().empty()) << reply;
        EXPECT_EQ(statuses.StatusTexts().back(), "Connection established");
        EXPECT_EQ(s.Lines(), Concat(LoginLines(), {"FEAT"})) << reply;
    }
}

TEST(FeatureNegotiation, UTF8AnnouncedIsSwitchedOnWhateverTheServerAnswers)
{
    // pyftpdlib announces UTF8 and refuses the option: it always speaks UTF-8.
    FeatureSession s({{"FEAT", kPyftpdlibFeat}, {"OPTS", "501 Invalid argument.\r\n"}});
    // The 501 to OPTS must not raise: the login completes and the announced features stay known.
    s.Ftp->ConnectAndLogin(true, -1);
    // Found although the server wrote "UTF8": the lookup ignores case.
    EXPECT_TRUE(s.Ftp->Features().Has("utf8"));
    EXPECT_TRUE(s.Ftp->Features().Has("EPSV"));
    EXPECT_EQ(s.Ftp->Features().Params("MLST"), "type*;perm*;size*;modify*;unique*;unix.mode;");
    // Has() reports only names the server listed. MLSD is not derived from MLST, so code that
    // wants MLSD has to ask for MLST.
    EXPECT_FALSE(s.Ftp->Features().Has("MLSD"));
    EXPECT_EQ(s.Lines(), Concat(LoginLines(), {"FEAT", "OPTS UTF8 ON"}));
}

TEST(FeatureNegotiation, AskedOncePerConnectionAndAgainOnTheNext)
{
    // Negotiation is off, so the login sends no FEAT and the one expected comes from
    // RequestFeatures().
    FeatureSession first({{"FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n"}}, false);
    first.Ftp->ConnectAndLogin(true, -1);
    EXPECT_TRUE(first.Ftp->RequestFeatures().Has("SIZE"));
    // Answered from the first result: two calls, yet the server sees a single FEAT.
    EXPECT_TRUE(first.Ftp->RequestFeatures().Has("SIZE"));
    EXPECT_EQ(first.Lines(), Concat(LoginLines(), {"FEAT"}));

    // The same component on another connection forgets what the first server said.
    FeatureSession second({{"FEAT", "500 What?\r\n"}}, false);
    // The first connection is already closed, by Lines() above, so the same client can be pointed
    // at the second server.
    first.Ftp->SetPort(second.Peer.Port());
    first.Ftp->ConnectAndLogin(true, -1);
    EXPECT_FALSE(first.Ftp->Features().Known());
    // A 500 gives an empty set here too, not an exception. SIZE would still be found if the first
    // server's list had survived.
    EXPECT_FALSE(first.Ftp->RequestFeatures().Has("SIZE"));
    // The connected client belongs to first, so it is closed by hand; second.Lines() would close
    // second's own client, which never connected.
    first.Ftp->CloseConnection();
    ASSERT_TRUE(second.Peer.WaitDone());
    EXPECT_EQ(second.Peer.Lines(), Concat(LoginLines(), {"FEAT"}));
}

TEST(FeatureNegotiation, ARefusalOrAMalformedReplyFailsTheConnectAfterClosing)
{
    struct Case {
        std::string Reply;
        std::string Message;
    };
    for (const Case& c : std::vector<Case>{
             {"530 Not logged in\r\n", "Not logged in\r\n"},
             {"211-Features:\r\nSIZE\r\n211 End\r\n", "Malformed FEAT reply from the server: \"SIZE\""}}) {
        FeatureSession s({{"FEAT", c.Reply}});
        EventRecorder statuses;
        statuses.AttachStatus(*s.Ftp);
        // The two cases may raise different classes, so the common base is named and the message
        // tells them apart. The text of the 530 keeps its line end, while the malformed-reply
        // message has none.
        EXPECT_RAISES(s.Ftp->ConnectAndLogin(true, -1), EIdException, c.Message);
        EXPECT_FALSE(s.Ftp->IsConnected());
        ASSERT_FALSE(statuses.StatusTexts().empty());
        // The last status shows that the client closed the connection itself before the exception
        // reached the caller.
        EXPECT_EQ(statuses.StatusTexts().back(), "Disconnected.");
        EXPECT_EQ(s.Lines(), Concat(LoginLines(), {"FEAT"}));
    }
}

} // namespace
