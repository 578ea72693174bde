// What the engine's control connections send, write by write, for a tree both ways
// against pyftpdlib: each write is one round trip (commands written together are read
// together), so a command that comes back (SYST, OPTS MLST, a SIZE or PWD that nothing
// needs, MFMT in a round trip of its own) changes these tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/IdIntercept.h"
#include "tests/transfer/TransferSupport.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// A write as its command words joined by "+" ("SIZE+MFMT"); OPTS with its option.
std::string WriteKind(const std::string& AText)
{
    std::string kind;
    size_t at = 0;
    while (at < AText.size()) {
        size_t end = AText.find("\r\n", at);
        if (end == std::string::npos)
            end = AText.size();
        const std::string line = AText.substr(at, end - at);
        at = end + 2;
        if (line.empty())
            continue;
        std::string word = line.substr(0, line.find(' '));
        if (word == "OPTS")
            word += " " + line.substr(5, line.find(' ', 5) == std::string::npos ? std::string::npos
                                                                              : line.find(' ', 5) - 5);
        kind += (kind.empty() ? "" : "+") + word;
    }
    return kind;
}

// Every write of each control connection the engine opens, in order.
class CommandLog {
public:
    // For TFtpServerSettings::OnPrepare: one intercept per connection, kept here so it
    // outlives the component.
    void Attach(TIdFTP& AFTP)
    {
        auto intercept = std::make_unique<TIdConnectionIntercept>(nullptr);
        std::lock_guard<std::mutex> lock(FLock);
        const size_t index = FWrites.size();
        FWrites.emplace_back();
        intercept->SetOnSend([this, index](TIdConnectionIntercept*, TStream* AStream) {
            std::string text(static_cast<size_t>(AStream->Size()), '\0');
            AStream->SetPosition(0);
            AStream->ReadBuffer(text.data(), AStream->Size());
            AStream->SetPosition(0);
            std::lock_guard<std::mutex> lock(FLock);
            FWrites[index].push_back(WriteKind(text));
        });
        AFTP.SetIntercept(intercept.get());
        FIntercepts.push_back(std::move(intercept));
    }
    std::vector<std::vector<std::string>> Writes()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FWrites;
    }

private:
    std::mutex FLock;
    std::vector<std::vector<std::string>> FWrites;
    std::vector<std::unique_ptr<TIdConnectionIntercept>> FIntercepts;
};

// TYPE and FEAT go in one write. pyftpdlib announces UTF8, so the login ends with OPTS
// UTF8; it sends the MLST facts the engine reads by default, so no OPTS MLST.
const std::vector<std::string> Login = {"USER", "PASS", "TYPE+FEAT", "OPTS UTF8"};

struct RoundTripCase {
    const char* Name;
    bool Upload;
    int Connections;
};

class TransferRoundTrips : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TransferRoundTrips, EachLoginAndEachFileCostTheWritesOfTheTable)
{
    const RoundTripCase& c = GetParam();
    FtpServer server;
    TempDir local;
    const std::string source = c.Upload ? local.Path() + "/src" : server.Root() + "/tree";
    const TreeContents tree = MakeTree(source);
    int64_t files = 0, directories = 1;
    for (const auto& [path, bytes] : tree)
        (bytes == "<dir>" ? directories : files) += 1;

    CommandLog log;
    TFtpServerSettings settings = SettingsFor(server.Port());
    settings.OnPrepare = [&log](TIdFTP& AFTP) { log.Attach(AFTP); };
    {
        auto engine = NewEngine(settings, c.Connections);
        engine->SetExistingAction(eaOverwrite);
        if (c.Upload)
            engine->AddUpload(source, "/up", true);
        else
            engine->AddDownload("/tree", local.Path() + "/down", true);
        RunToEnd(*engine);
        ASSERT_EQ(Failures(*engine), "");
    }
    EXPECT_TRUE(SameTree(ReadTree(c.Upload ? server.Root() + "/up" : local.Path() + "/down"), tree));

    const auto writes = log.Writes();
    // Every connection opens at the start, whatever the tree brings.
    ASSERT_EQ(writes.size(), static_cast<size_t>(c.Connections));
    std::map<std::string, int64_t> after;
    for (const auto& connection : writes) {
        ASSERT_GE(connection.size(), Login.size());
        EXPECT_EQ(std::vector<std::string>(connection.begin(), connection.begin() + Login.size()), Login);
        for (size_t i = Login.size(); i < connection.size(); ++i)
            ++after[connection[i]];
    }
    // Download: a listing per directory (and the top's identity, for the loop guard),
    // then two round trips a file: sizes and times come from the listing.
    // Upload: a MKD per directory, then three round trips a file: the size check and
    // the time go in one.
    const std::map<std::string, int64_t> expected =
        c.Upload ? std::map<std::string, int64_t>{{"MKD", directories},
                                                  {"EPSV", files},
                                                  {"STOR", files},
                                                  {"SIZE+MFMT", files}}
                 : std::map<std::string, int64_t>{{"MLST", 1},
                                                  {"EPSV", directories + files},
                                                  {"MLSD", directories},
                                                  {"RETR", files}};
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, TransferRoundTrips,
                         ::testing::Values(RoundTripCase{"DownloadOneConnection", false, 1},
                                           RoundTripCase{"DownloadThreeConnections", false, 3},
                                           RoundTripCase{"UploadOneConnection", true, 1},
                                           RoundTripCase{"UploadThreeConnections", true, 3}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
