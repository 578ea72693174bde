// The window against pyftpdlib's TLS handler: ftpes:// and ftps:// in the host field,
// the lock in the status bar, the question about a certificate no trusted authority
// issued (refused, trusted once, trusted always, and the loud warning when a trusted
// certificate changes), a host alone that falls back to plain text with a mark, the
// menu item that requires encryption, copies both ways over TLS, and a refusal of AUTH
// TLS: stopped before USER for a host that logged in over TLS, asked about before the
// password for another.
#include <QMenu>
#include <QMessageBox>

#include "app/qt/EncryptionLock.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestCertificates.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::FtpServerOptions;
using plovik::test::ReadFileBytes;
using plovik::test::WriteFileBytes;

namespace {

// With both requirements set, pyftpdlib refuses a login or a transfer that is not encrypted, so a
// copy that succeeds has used TLS on the control and the data connection. A test that wants clear
// data has to switch DataTLSRequired off again.
FtpServerOptions TlsServer(FtpServerOptions::TTLS AMode, const ServerCertificate& ACertificate)
{
    FtpServerOptions options;
    options.TLS = AMode;
    options.CertFile = ACertificate.File;
    options.ControlTLSRequired = true;
    options.DataTLSRequired = true;
    return options;
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

class TlsWindowTest : public WindowTest {
protected:
    void Connect(const std::string& AField, const FtpServer& AServer)
    {
        Type("eHost", AField);
        Type("eLogin", AServer.User());
        Type("eHaslo", AServer.Password());
        Click("bConnect");
    }
    void Disconnect()
    {
        if (Window->Controller()->idFTP()->IsConnected())
            Click("bConnect");
        ASSERT_FALSE(Window->Controller()->idFTP()->IsConnected());
    }
    std::string Field(const char* AScheme, const FtpServer& AServer)
    {
        return std::string(AScheme) + "127.0.0.1:" + std::to_string(AServer.Port());
    }
    TEncryptionLock* Lock() { return Window->EncryptionLock(); }
    // A bare host to a scripted server, which refuses AUTH TLS (500 Unknown command)
    // and serves a login and an empty listing.
    void ConnectToScripted(const ScriptedFtpServer& AServer)
    {
        Window->Controller()->idFTP()->SetPort(AServer.Port());
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
        Click("bConnect");
    }
    static FtpResponder LoginAndListing() { return RepliesAfterLogin(ListingReplies("/"), {""}); }
    // The button of a message box with this caption.
    static QAbstractButton* Button(QMessageBox* ABox, const std::string& ACaption)
    {
        for (QAbstractButton* button : ABox->buttons())
            if (FromQ(button->text()) == ACaption)
                return button;
        ADD_FAILURE() << "no button " << ACaption;
        return nullptr;
    }
    // The certificate questions asked so far.
    std::vector<TQuestion> TrustQuestions()
    {
        std::vector<TQuestion> asked;
        for (const TQuestion& q : Questions)
            if (q.Caption == AppStrings::TrustCaption || q.Caption == AppStrings::TrustChangedCaption)
                asked.push_back(q);
        return asked;
    }
};

} // namespace

TEST_F(TlsWindowTest, ACertificateOfAnUnknownIssuerIsRefusedTrustedOnceOrAlwaysAndAChangeIsWarnedOf)
{
    // The private authority is not among the trusted: its certificates are put to the user.
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit, Certificates().Good));
    const std::string field = Field("ftpes://", server);

    // Refused: no login, the reason shown.
    Answers = {AppStrings::TrustRefuse};
    Connect(field, server);
    ASSERT_EQ(TrustQuestions().size(), 1u);
    const TQuestion asked = TrustQuestions().front();
    EXPECT_EQ(asked.Caption, AppStrings::TrustCaption);
    EXPECT_TRUE(asked.Warning);
    EXPECT_EQ(asked.Buttons, (std::vector<std::string>{"Ufaj zawsze", "Tylko tym razem", "Odrzuć"}));
    EXPECT_EQ(asked.Buttons[static_cast<size_t>(asked.DefaultButton)], "Odrzuć");
    EXPECT_EQ(asked.Buttons[static_cast<size_t>(asked.EscapeButton)], "Odrzuć");
    EXPECT_TRUE(Contains(asked.Text, "„127.0.0.1”")) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, AppStrings::CertificateUnknownIssuer)) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, "Podmiot: ")) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, "Wystawca: ")) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, "Ważny od: ")) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, " UTC\nWażny do: ")) << asked.Text;
    EXPECT_TRUE(Contains(asked.Text, Certificates().Good.Fingerprint)) << asked.Text;
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    // The user's own choice: no error box, a note in Polish.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->OutcomeText(), "Odrzucono certyfikat serwera „127.0.0.1”: nie połączono");
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-certificate-refused.png"))));
    EXPECT_EQ(Lock()->State(), enOffline);
    EXPECT_TRUE(Lock()->isHidden());
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), "");

    // Once: this connection only; the next is asked again.
    Errors.clear();
    Questions.clear();
    Answers = {AppStrings::TrustOnce};
    Connect(field, server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(TrustQuestions().size(), 1u);
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Lock()->State(), enEncrypted);
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), "");
    Disconnect();
    EXPECT_EQ(Lock()->State(), enOffline);

    // Always: remembered, and not asked again.
    Questions.clear();
    Answers = {AppStrings::TrustAlways};
    Connect(field, server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(TrustQuestions().size(), 1u);
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), Certificates().Good.Fingerprint);
    Disconnect();
    Questions.clear();
    Connect(field, server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(TrustQuestions().empty());
    EXPECT_EQ(Lock()->State(), enEncrypted);
    Disconnect();

    // The same host with another certificate: the loud warning, refused by Enter.
    FtpServer changed(TlsServer(FtpServerOptions::tlsExplicit, Certificates().Other));
    Questions.clear();
    Answers = {AppStrings::TrustRefuse};
    Connect(Field("ftpes://", changed), changed);
    ASSERT_EQ(TrustQuestions().size(), 1u);
    const TQuestion warning = TrustQuestions().front();
    EXPECT_EQ(warning.Caption, AppStrings::TrustChangedCaption);
    EXPECT_TRUE(warning.Warning);
    EXPECT_TRUE(Contains(warning.Text, "INNY certyfikat")) << warning.Text;
    EXPECT_TRUE(Contains(warning.Text, "Zapamiętany odcisk SHA-256:\n" + Certificates().Good.Fingerprint)) << warning.Text;
    EXPECT_TRUE(Contains(warning.Text, Certificates().Other.Fingerprint)) << warning.Text;
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), Certificates().Good.Fingerprint);
    // Trusted always after all: the new one replaces the old.
    Errors.clear();
    Questions.clear();
    Answers = {AppStrings::TrustAlways};
    Connect(Field("ftpes://", changed), changed);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), Certificates().Other.Fingerprint);
}

TEST_F(TlsWindowTest, TheTrustDialogShowsTheCertificate)
{
    // The real message box, closed by Esc once it shows.
    SetQuestionAnswerer(nullptr);
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit, Certificates().Good));
    // The checks on the box sit in an action that might never run, so this flag makes a missing
    // dialog fail the test.
    bool seen = false;
    // Set up before Connect, which does not return while the modal box is open.
    WhenPumped([] { return QApplication::activeModalWidget() != nullptr; },
               [&] {
                   QWidget* box = QApplication::activeModalWidget();
                   seen = true;
                   EXPECT_TRUE(box->grab().save(ToQ(ScreenshotPath("trust-dialog.png"))));
                   QTest::keyClick(box, Qt::Key_Escape);
               });
    Connect(Field("ftpes://", server), server);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    // Esc on the real box counts as a refusal, so nothing is stored.
    EXPECT_EQ(Window->Controller()->CertificateTrust().Remembered("127.0.0.1"), "");
}

TEST_F(TlsWindowTest, ExplicitAndImplicitTLSShowTheLockAndCopyBothWays)
{
    Window->Controller()->idFTP()->SetTLSCAFile(Certificates().CAFile);
    const std::string down = plovik::test::RandomBytes(300000, 21);
    const std::string up = plovik::test::RandomBytes(200000, 22);
    struct Case {
        const char* Scheme;
        FtpServerOptions::TTLS Mode;
        TIdFTPUseTLS Used;
    };
    // The rows of "Zakończone", of both servers.
    size_t copied = 0;
    for (const Case& c : {Case{"ftpes://", FtpServerOptions::tlsExplicit, utExplicitRequired},
                          Case{"ftps://", FtpServerOptions::tlsImplicit, utImplicit}}) {
        FtpServer server(TlsServer(c.Mode, Certificates().Good));
        WriteFileBytes(server.Root() + "/down.bin", down);
        WriteFileBytes(Local.File("up.bin"), up);
        ::unlink(Local.File("down.bin").c_str());
        Connect(Field(c.Scheme, server), server);
        ASSERT_TRUE(Errors.empty()) << c.Scheme << Errors.front();
        EXPECT_EQ(Window->Controller()->idFTP()->UseTLS(), c.Used) << c.Scheme;
        EXPECT_TRUE(TrustQuestions().empty());
        EXPECT_EQ(Lock()->State(), enEncrypted) << c.Scheme;
        EXPECT_FALSE(Lock()->isHidden());
        EXPECT_EQ(FromQ(Lock()->accessibleName()), AppStrings::LockEncrypted);
        EXPECT_EQ(FromQ(Lock()->toolTip()), AppStrings::LockTipEncrypted);
        EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin"})) << c.Scheme;

        // Both copies on the queue's own connections, over TLS as the browsing one.
        ClickItem("rList", "down.bin");
        Click("Button1");
        ASSERT_TRUE(WaitQueueFinished()) << c.Scheme;
        ASSERT_TRUE(Errors.empty()) << c.Scheme << Errors.front();
        EXPECT_EQ(ReadFileBytes(Local.File("down.bin")), down) << c.Scheme;
        Window->RefreshLocalList();
        ClickItem("lList", "up.bin");
        Click("Button1");
        ASSERT_TRUE(WaitQueueFinished()) << c.Scheme;
        ASSERT_TRUE(Errors.empty()) << c.Scheme << Errors.front();
        EXPECT_EQ(ReadFileBytes(server.Root() + "/up.bin"), up) << c.Scheme;
        EXPECT_TRUE(Window->Controller()->Queue().Tab(qtFailed).empty()) << c.Scheme;
        copied += 2;
        EXPECT_EQ(QueueItems(*Window, qtDone).size(), copied) << c.Scheme;
        EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin", "up.bin"})) << c.Scheme;
        EXPECT_EQ(Lock()->State(), enEncrypted) << c.Scheme;
        if (c.Mode == FtpServerOptions::tlsImplicit) {
            EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-tls.png"))));
        }
        Disconnect();
        EXPECT_TRUE(Lock()->isHidden());
    }
}

TEST_F(TlsWindowTest, AHostAloneFallsBackToPlainTextWithAMarkUnlessEncryptionIsRequired)
{
    // Default options, without TLS, so this server turns AUTH TLS down.
    FtpServer plain;
    // The host field holds neither scheme nor port in this test, so the port has to be set on the
    // client.
    Window->Controller()->idFTP()->SetPort(plain.Port());
    Connect("127.0.0.1", plain);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Lock()->State(), enPlain);
    EXPECT_TRUE(Lock()->FellBack());
    EXPECT_FALSE(Lock()->isHidden());
    EXPECT_EQ(FromQ(Lock()->accessibleName()), AppStrings::LockPlain);
    // The fallback is no error, so besides the lock it is the outcome line that tells the user.
    EXPECT_EQ(Window->OutcomeText(), AppStrings::OutcomeNotEncrypted);
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-plain-fallback.png"))));
    Disconnect();

    // Required: the refusal of AUTH TLS ends the connect before the login.
    QAction* require = Action("Wymagajszyfrowania1");
    ASSERT_TRUE(require->isCheckable());
    EXPECT_FALSE(require->isChecked());
    require->trigger();
    // Same server and same field as before; only the menu item differs, so the failure is its
    // doing.
    Connect("127.0.0.1", plain);
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Contains(Errors.front(), "The server refused AUTH TLS")) << Errors.front();
    EXPECT_EQ(Lock()->State(), enOffline);
    // Remembered for the next run of the window.
    Window.reset();
    // The old window is destroyed before this one is built, so the new one can know the choice
    // only from what was saved. Pointers taken from the old window, such as require, are dead from
    // here on.
    Window = std::make_unique<TMainWindow>();
    EXPECT_TRUE(Window->findChild<QAction*>("Wymagajszyfrowania1")->isChecked());
}

TEST_F(TlsWindowTest, AServerThatRefusesToEncryptDataShowsAHalfLock)
{
    Window->Controller()->idFTP()->SetTLSCAFile(Certificates().CAFile);
    FtpServerOptions options = TlsServer(FtpServerOptions::tlsExplicit, Certificates().Good);
    // The server has to accept clear data here; otherwise the refused PROT P would leave no way to
    // list or copy, and the half-encrypted state could not be reached.
    options.DataTLSRequired = false;
    options.RefuseProtP = true;
    FtpServer server(options);
    Window->Controller()->idFTP()->SetPort(server.Port());
    Connect("127.0.0.1", server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // Neither plain nor fully encrypted: the login went over TLS, the listings and files do not.
    EXPECT_EQ(Lock()->State(), enDataClear);
    EXPECT_EQ(FromQ(Lock()->toolTip()), AppStrings::LockTipDataClear);
    EXPECT_EQ(Window->OutcomeText(), AppStrings::OutcomeDataNotEncrypted);
    // With encryption required the refusal of PROT P ends the connect.
    Disconnect();
    // The choice is made while offline and takes effect with the next connect; the same refusal
    // that gave a mark before now ends it.
    Action("Wymagajszyfrowania1")->trigger();
    Connect("127.0.0.1", server);
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Contains(Errors.front(), "refused to encrypt data connections")) << Errors.front();
}

TEST_F(TlsWindowTest, AHostThatLoggedInOverTLSIsNeverLoggedIntoInClearText)
{
    // A login over TLS with a bare host marks the host.
    Window->Controller()->idFTP()->SetTLSCAFile(Certificates().CAFile);
    FtpServer tls(TlsServer(FtpServerOptions::tlsExplicit, Certificates().Good));
    Window->Controller()->idFTP()->SetPort(tls.Port());
    Connect("127.0.0.1", tls);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Lock()->State(), enEncrypted);
    Disconnect();
    EXPECT_TRUE(Window->Controller()->CertificateTrust().TLSSeen("127.0.0.1"));

    // Remembered by the next run of the window; a man in the middle answers AUTH TLS with
    // a refusal: the real message box says why, and nothing of the login goes out.
    OpenWindow();
    SetErrorReporter(nullptr);
    ScriptedFtpServer refusing(LoginAndListing());
    std::string shown;
    WhenPumped([] { return QApplication::activeModalWidget() != nullptr; },
               [&] {
                   auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                   ASSERT_NE(box, nullptr);
                   shown = FromQ(box->text());
                   EXPECT_EQ(box->icon(), QMessageBox::Critical);
                   EXPECT_TRUE(box->grab().save(ToQ(ScreenshotPath("tls-downgrade-stopped.png"))));
                   QTest::keyClick(box, Qt::Key_Enter);
               });
    ConnectToScripted(refusing);
    EXPECT_EQ(shown, Format(AppStrings::TLSDowngradeStopped, {std::string("127.0.0.1"), std::string("500 Unknown command")}));
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(PlainLoginQuestions.empty());
    ASSERT_TRUE(refusing.WaitDone());
    EXPECT_EQ(refusing.Received(), "AUTH TLS\r\n");
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::OutcomeFailed, {std::string(AppStrings::TLSDowngradeShort)}));
    EXPECT_EQ(Lock()->State(), enOffline);
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-tls-downgrade-stopped.png"))));
}

TEST_F(TlsWindowTest, AHostWithoutHistoryAsksBeforeThePasswordGoesInClearText)
{
    // The real question, answered by the keyboard (Esc) and then by a click on "Wyślij jawnie".
    SetQuestionAnswerer(nullptr);
    struct Asked {
        std::string Caption, Text, Default;
        std::vector<std::string> Buttons;
        std::vector<std::string> ServerHad;
    };
    std::vector<Asked> asked;
    auto answerWith = [&](ScriptedFtpServer& AServer, bool ASend, const char* AScreenshot) {
        WhenPumped([] { return QApplication::activeModalWidget() != nullptr; },
                   [&asked, &AServer, ASend, AScreenshot, this] {
                       auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                       ASSERT_NE(box, nullptr);
                       Asked a{FromQ(box->windowTitle()), FromQ(box->text()),
                               box->defaultButton() != nullptr ? FromQ(box->defaultButton()->text()) : "",
                               {}, AServer.Lines()};
                       for (QAbstractButton* button : box->buttons())
                           a.Buttons.push_back(FromQ(button->text()));
                       asked.push_back(a);
                       if (AScreenshot != nullptr) {
                           EXPECT_TRUE(box->grab().save(ToQ(ScreenshotPath(AScreenshot))));
                       }
                       if (ASend)
                           QTest::mouseClick(Button(box, AppStrings::PlainLoginSend), Qt::LeftButton);
                       else
                           QTest::keyClick(box, Qt::Key_Escape);
                   });
    };

    // Esc: nothing of the login goes out, nothing is remembered, no error.
    {
        ScriptedFtpServer server(LoginAndListing());
        answerWith(server, false, "plain-login-question.png");
        ConnectToScripted(server);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Caption, AppStrings::PlainLoginCaption);
        EXPECT_EQ(asked[0].Text, Format(AppStrings::PlainLoginQuestion, {std::string("127.0.0.1"), std::string("500 Unknown command")}));
        EXPECT_EQ(asked[0].Buttons, (std::vector<std::string>{"Wyślij jawnie", "Anuluj"}));
        EXPECT_EQ(asked[0].Default, "Anuluj");
        EXPECT_EQ(asked[0].ServerHad, (std::vector<std::string>{"AUTH TLS"}));
        EXPECT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
        ASSERT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Received(), "AUTH TLS\r\n");
        EXPECT_EQ(Window->OutcomeText(), AppStrings::OutcomePlainLoginCancelled);
        EXPECT_FALSE(Window->Controller()->CertificateTrust().PlainLoginAllowed("127.0.0.1"));
    }
    // Sent: the login goes on in clear text, with the mark beside the lock; remembered.
    {
        ScriptedFtpServer server(LoginAndListing());
        answerWith(server, true, nullptr);
        ConnectToScripted(server);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].ServerHad, (std::vector<std::string>{"AUTH TLS"}));
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        EXPECT_EQ(Lock()->State(), enPlain);
        EXPECT_EQ(Window->OutcomeText(), AppStrings::OutcomeNotEncrypted);
        Disconnect();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Lines(), (std::vector<std::string>{"AUTH TLS", "USER tester", "PASS secret", "TYPE I", "SYST",
                                                             "PASV", "NLST", "PWD"}));
        EXPECT_TRUE(Window->Controller()->CertificateTrust().PlainLoginAllowed("127.0.0.1"));
        EXPECT_FALSE(Window->Controller()->CertificateTrust().TLSSeen("127.0.0.1"));
    }
    // Not asked again, in the next run of the window too.
    OpenWindow();
    {
        ScriptedFtpServer server(LoginAndListing());
        answerWith(server, false, nullptr);
        ConnectToScripted(server);
        EXPECT_EQ(asked.size(), 2u);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        Disconnect();
    }
}
