// A bare host whose server refuses AUTH TLS, through the controller and a fake view,
// checked against the bytes the scripted server received: a host that spoke TLS before
// (it logged in over TLS, or a certificate of it is trusted always) is stopped before USER
// with a warning; for another the user is asked before the password goes out in clear
// text, and the answer "send" is remembered per host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

struct MapStore : TSettingsStore {
    std::map<std::string, std::string> Values;
    std::string ReadValue(const std::string& AKey) override
    {
        auto it = Values.find(AKey);
        return it == Values.end() ? std::string() : it->second;
    }
    void WriteValue(const std::string& AKey, const std::string& AValue) override { Values[AKey] = AValue; }
};

enum TExpected { exStopped, exAskedAndSent, exAskedAndCancelled, exSentUnasked };

struct PlainLoginCase {
    const char* Name;
    std::map<std::string, std::string> Remembered;
    std::string Password;
    bool Answer; // to the question, when asked
    TExpected Expected;
};

class PlainLogin : public ::testing::TestWithParam<PlainLoginCase> {};

const std::string Refusal = "500 Unknown command";

} // namespace

TEST_P(PlainLogin, ARefusedAuthTLSIsStoppedOrAskedAboutBeforeUSER)
{
    const PlainLoginCase& c = GetParam();
    MapStore store;
    store.Values = c.Remembered;
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    form.SetSettingsStore(&store);
    form.SetReplyTimeout(10000);
    view.Password = c.Password;
    view.PlainLoginAnswer = c.Answer;
    std::vector<std::string> askedWhenServerHad;

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
        form.idFTP()->SetPort(server.Port());
        view.PlainLoginQuestions.clear();
        // What the server had when the question came.
        view.OnPlainLogin = [&] { askedWhenServerHad = server.Lines(); };
        const bool asks = (c.Expected == exAskedAndSent && attempt == 0) || c.Expected == exAskedAndCancelled;
        if (c.Expected == exStopped) {
            EXPECT_RAISES(form.bConnectClick(), Exception,
                          Format(AppStrings::TLSDowngradeStopped, {std::string("127.0.0.1"), Refusal}));
            EXPECT_EQ(view.Outcome, Format(AppStrings::OutcomeFailed, {std::string(AppStrings::TLSDowngradeShort)}));
            EXPECT_TRUE(view.OutcomeFailure);
        } else {
            form.bConnectClick();
        }
        ASSERT_EQ(view.PlainLoginQuestions.size(), asks ? 1u : 0u);
        if (asks) {
            EXPECT_EQ(view.PlainLoginQuestions[0], Format(AppStrings::PlainLoginQuestion, {std::string("127.0.0.1"), Refusal}));
        }
        const bool sent = c.Expected == exAskedAndSent || c.Expected == exSentUnasked;
        EXPECT_EQ(form.idFTP()->IsConnected(), sent);
        if (sent) {
            form.bConnectClick();
            ASSERT_TRUE(server.WaitDone());
            EXPECT_EQ(server.Lines(), Concat(WindowLoginLines("tester", c.Password), {"PASV", "NLST", "PWD"}));
        } else {
            ASSERT_TRUE(server.WaitDone());
            // Nothing of the login went out.
            EXPECT_EQ(server.Received(), "AUTH TLS\r\n");
        }
        if (c.Expected == exAskedAndCancelled) {
            EXPECT_EQ(view.Outcome, AppStrings::OutcomePlainLoginCancelled);
            EXPECT_FALSE(view.OutcomeFailure);
        }
    }
    if (c.Expected == exAskedAndSent || c.Expected == exAskedAndCancelled) {
        EXPECT_EQ(askedWhenServerHad, (std::vector<std::string>{"AUTH TLS"}));
    }
    // Only the user's "send" is remembered, and never a password.
    EXPECT_EQ(store.Values.count("plain-login/127.0.0.1"), c.Expected == exAskedAndSent ? 1u : c.Remembered.count("plain-login/127.0.0.1"));
    for (const auto& [key, value] : store.Values)
        EXPECT_TRUE(c.Password.empty() || value.find(c.Password) == std::string::npos) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlainLogin,
    ::testing::Values(
        PlainLoginCase{"CertificateTrustedAlways", {{"trust/127.0.0.1", "AA:BB"}}, "secret", true, exStopped},
        PlainLoginCase{"LoggedInOverTLSBefore", {{"tls-seen/127.0.0.1", "1"}}, "secret", true, exStopped},
        PlainLoginCase{"SentInClearBeforeAndLoggedInOverTLSSince",
                       {{"plain-login/127.0.0.1", "1"}, {"tls-seen/127.0.0.1", "1"}}, "secret", true, exStopped},
        PlainLoginCase{"NoHistorySendIsRemembered", {}, "secret", true, exAskedAndSent},
        PlainLoginCase{"NoHistoryCancelSendsNothing", {}, "secret", false, exAskedAndCancelled},
        PlainLoginCase{"SentInClearBefore", {{"plain-login/127.0.0.1", "1"}}, "secret", false, exSentUnasked},
        PlainLoginCase{"AnotherHostTrusted", {{"trust/ftp.example.org", "AA:BB"}, {"tls-seen/localhost", "1"}},
                       "secret", true, exAskedAndSent},
        PlainLoginCase{"NoPasswordToProtect", {}, "", false, exSentUnasked}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });
