// Saved sites: their file (read from an older version, written whole, never written
// over when it could not be read), the list's folders and the sites used last, and
// connecting through a site with its password from a fake keyring.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "app/controller/Sites.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/SitesFixture.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// PLOVIK_SOURCE_DIR must be defined when this file is compiled. A path from the source tree lets
// the test find its data whatever directory it is run from. The std::string around it is what
// makes + join text.
std::string Fixture(const std::string& AName) { return std::string(PLOVIK_SOURCE_DIR) + "/tests/controller/data/" + AName; }

} // namespace

// ---- The file ----

TEST(SitesFile, AFileOfVersionOneIsReadWithTheDefaultsOfWhatItLackedAndWrittenAsTheCurrentVersion)
{
    const TSiteList list = TSiteList::FromJson(ReadFileBytes(Fixture("sites-v1.json")));
    // Fatal on purpose: the checks below index Sites()[0] and Sites()[1], so a shorter list has to
    // end the test here.
    ASSERT_EQ(list.Sites().size(), 2u);
    const TSite& first = list.Sites()[0];
    EXPECT_EQ(first.Id, "3f2a9c01d4e5b677");
    EXPECT_EQ(first.Name, "Serwer firmowy");
    EXPECT_EQ(first.Host, "ftp.example.org");
    EXPECT_EQ(first.Port, 2121);
    EXPECT_EQ(first.Protocol, spFTPTLSRequired);
    EXPECT_EQ(first.Login, "anna");
    EXPECT_FALSE(first.AskPassword);
    EXPECT_FALSE(first.Passive);
    EXPECT_EQ(first.LocalDirectory, "/home/anna/dokumenty");
    EXPECT_EQ(first.RemoteDirectory, "/pub/raporty");
    // What version 1 did not have: the top folder, two transfers at once.
    EXPECT_EQ(first.FolderId, "");
    EXPECT_EQ(first.ParallelTransfers, 2);
    const TSite& second = list.Sites()[1];
    EXPECT_EQ(second.Name, "Archiwum (zażółć)");
    EXPECT_EQ(second.Port, 990);
    EXPECT_EQ(second.Protocol, spFTPImplicitTLS);
    EXPECT_TRUE(second.AskPassword);
    EXPECT_TRUE(second.Passive);
    EXPECT_TRUE(list.Folders().empty());

    // Writing and reading again shows that the defaults filled in for version 1 are kept as
    // ordinary values. The sites are compared whole, with ==, so a field lost by either ToJson or
    // FromJson would show.
    const std::string written = list.ToJson();
    EXPECT_NE(written.find("\"version\": 2"), std::string::npos) << written;
    const TSiteList again = TSiteList::FromJson(written);
    EXPECT_EQ(again.Sites(), list.Sites());
}

TEST(SitesFile, FoldersTheParallelTransfersAndTheRecentSitesComeBackAsWritten)
{
    TSiteList list;
    // AddFolder returns the new folder's id, and its second argument is the parent's id, empty for
    // the top. Klienci therefore lies inside Praca, which the ParentId check at the end confirms
    // after the round trip.
    const std::string work = list.AddFolder("Praca", "");
    const std::string clients = list.AddFolder("Klienci", work);
    TSite site;
    site.Name = "Klient A";
    site.Host = "a.example.org";
    site.FolderId = clients;
    site.ParallelTransfers = 7;
    site.Protocol = spFTPPlain;
    const std::string a = list.AddSite(site);
    // The same struct is used again, so B differs from the first site in name and folder but still
    // carries its host, its 7 transfers and plain FTP. AddSite has to give it an id of its own for
    // the recent list below to tell the two apart.
    site.Name = "B";
    site.FolderId.clear();
    const std::string b = list.AddSite(site);
    list.MarkUsed(a);
    list.MarkUsed(b);
    const TSiteList again = TSiteList::FromJson(list.ToJson());
    EXPECT_EQ(again.Folders(), list.Folders());
    EXPECT_EQ(again.Sites(), list.Sites());
    // Site a was marked first and b after it, so b leads. The order is part of what the file must
    // keep.
    EXPECT_EQ(again.Recent(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(again.FindSite(a)->ParallelTransfers, 7);
    EXPECT_EQ(again.FindFolder(clients)->ParentId, work);
}

TEST(SitesFile, EveryProtocolIsWrittenByItsOwnNameAndReadBackAsItself)
{
    // Name is the exact word expected in the file and Port the default expected for the protocol.
    // Both are spelled out here, so changing either in the program breaks the test rather than
    // passing unseen with files already written.
    struct Case {
        TSiteProtocol Protocol;
        const char* Name;
        int32_t Port;
    };
    for (const Case& c : {Case{spFTPTLSIfOffered, "ftp-tls-if-offered", 21}, Case{spFTPTLSRequired, "ftp-tls-required", 21},
                          Case{spFTPImplicitTLS, "ftps-implicit", 990}, Case{spFTPPlain, "ftp-plain", 21},
                          Case{spSFTP, "sftp", 22}}) {
        TSiteList list;
        TSite site;
        site.Name = c.Name;
        site.Host = "example.org";
        site.Protocol = c.Protocol;
        // The port comes from SiteDefaultPort and is compared below with the literal in the table,
        // so one check covers both the default and its way through the file. For spFTPImplicitTLS
        // that is 990 out of the function, into the text and back.
        site.Port = SiteDefaultPort(c.Protocol);
        list.AddSite(site);
        const std::string text = list.ToJson();
        // The search includes the key and the closing quote, for example "protocol": "sftp",
        // because the bare word would also be found in the site's name, which is set to the same
        // text.
        EXPECT_NE(text.find(std::string("\"protocol\": \"") + c.Name + "\""), std::string::npos) << text;
        const TSiteList again = TSiteList::FromJson(text);
        EXPECT_EQ(again.Sites().front().Protocol, c.Protocol) << c.Name;
        EXPECT_EQ(again.Sites().front().Port, c.Port) << c.Name;
    }
}

TEST(SitesFile, AFileThatCannotBeUsedIsRefusedWithItsReason)
{
    // The members of a minimal site, without the braces, so that a case can append the one member
    // that spoils it. In the cases the raw string is closed, this text is added, and another raw
    // string is opened.
    const std::string site = R"("id": "s1", "name": "S", "host": "h")";
    // Each case should be refused for a single cause. Reason is a fragment of the message that
    // names that cause, in Polish or as the JSON key, so a refusal for something else does not
    // pass.
    struct Case {
        const char* Name;
        std::string Text;
        std::string Reason;
    } cases[] = {
        {"not JSON", "{\"format\": \"plovik-sites\", ", "JSON"},
        {"another program's file", R"({"version": 1, "sites": []})", "Plovik"},
        {"no version", R"({"format": "plovik-sites", "sites": []})", "wersji"},
        {"a newer version", R"({"format": "plovik-sites", "version": 3, "sites": []})", "nowsza wersja programu (format 3"},
        {"a port out of range", R"({"format": "plovik-sites", "version": 2, "sites": [{)" + site + R"(, "port": 70000}]})",
         "port"},
        {"parallel transfers out of range",
         R"({"format": "plovik-sites", "version": 2, "sites": [{)" + site + R"(, "parallelTransfers": 11}]})",
         "parallelTransfers"},
        {"an unknown protocol",
         R"({"format": "plovik-sites", "version": 2, "sites": [{)" + site + R"(, "protocol": "gopher"}]})", "gopher"},
        {"a field of the wrong type", R"({"format": "plovik-sites", "version": 2, "sites": [{)" + site + R"(, "login": 5}]})",
         "login"},
        {"the same id twice", R"({"format": "plovik-sites", "version": 2, "sites": [{)" + site + "}, {" + site + "}]}",
         "identyfikator"},
        {"a folder inside itself",
         R"({"format": "plovik-sites", "version": 2, "folders": [{"id": "a", "name": "A", "parent": "b"},
             {"id": "b", "name": "B", "parent": "a"}], "sites": []})",
         "sam w sobie"},
    };
    // ADD_FAILURE, unlike FAIL, lets the loop go on, so one text that is wrongly accepted does not
    // hide the results of the rest. An exception of another type than ESitesError is not caught
    // here and fails the whole test.
    for (const Case& c : cases) {
        try {
            TSiteList::FromJson(c.Text);
            ADD_FAILURE() << c.Name << ": read";
        } catch (const ESitesError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << c.Name << ": " << e.what();
        }
    }
}

TEST(SitesFile, AFileThatCouldNotBeReadIsNeverWrittenOver)
{
    TempDir dir;
    const std::string path = dir.File("sites.json");
    const std::string newer = R"({"format": "plovik-sites", "version": 9, "sites": [{"id": "x", "name": "Z przyszłości"}]})";
    // Version 9 is above the current 2, so the load must refuse it. The bytes are kept in a
    // variable to be compared with the file at the end.
    WriteFileBytes(path, newer);
    TSiteBook book(path);
    EXPECT_THROW(book.Load(), ESitesError);
    EXPECT_TRUE(book.List().Sites().empty());
    EXPECT_FALSE(book.LoadError().empty());
    // A list with one named site, the same kind that the next test saves without trouble. The
    // refusals below therefore come from the failed load and not from the list itself.
    TSiteList changed;
    TSite site;
    site.Name = "Nowa";
    changed.AddSite(site);
    EXPECT_THROW(book.Replace(changed), ESitesError);
    // Save is tried as well as Replace, since either one could put the book's empty list over the
    // user's file.
    EXPECT_THROW(book.Save(), ESitesError);
    EXPECT_EQ(ReadFileBytes(path), newer);
}

TEST(SitesFile, ASaveIsWholeOrNotAtAll)
{
    TempDir dir;
    // The folder of the settings does not exist yet: it is made.
    TSiteBook book(dir.File("config/plovik/sites.json"));
    // Loading when there is no file yet must not throw, and it leaves the book free to write. This
    // is the difference from a file that exists but cannot be read.
    book.Load();
    TSiteList list;
    TSite site;
    site.Name = "Jedna";
    list.AddSite(site);
    book.Replace(list);
    struct stat info {};
    ASSERT_EQ(::stat(book.Path().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0600: the owner reads
    // and writes, nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileExists(book.Path() + ".new"));
    // A second book has nothing in memory, so what it lists can only have come from the disk.
    TSiteBook again(book.Path());
    again.Load();
    EXPECT_EQ(again.List().Sites(), list.Sites());

    // A file where its folder should be: the save fails, and says so, and the book
    // keeps the list it had.
    WriteFileBytes(dir.File("blocked"), "");
    // "blocked" is a regular file, so no directory of that name can be made and nothing can be
    // created under it.
    TSiteBook blocked(dir.File("blocked/sites.json"));
    EXPECT_THROW(blocked.Replace(list), ESitesError);
    EXPECT_TRUE(blocked.List().Sites().empty());
}

// ---- The list ----

TEST(SiteList, AFolderGoesWithTheFoldersAndSitesInItAndTheRecentListForgetsThem)
{
    TSiteList list;
    const std::string outer = list.AddFolder("Zewnętrzny", "");
    const std::string inner = list.AddFolder("Wewnętrzny", outer);
    TSite site;
    site.Name = "W środku";
    // The site sits two levels down, in the folder inside the deleted one, so deletion has to
    // follow the nesting and not just look at direct children.
    site.FolderId = inner;
    const std::string deep = list.AddSite(site);
    site.Name = "Obok";
    site.FolderId.clear();
    const std::string beside = list.AddSite(site);
    list.MarkUsed(deep);
    list.MarkUsed(beside);
    // DeleteFolder returns the ids of the sites that went with the folder. That lets a caller
    // clean up what it keeps under those ids elsewhere, such as passwords.
    EXPECT_EQ(list.DeleteFolder(outer), (std::vector<std::string>{deep}));
    EXPECT_TRUE(list.Folders().empty());
    EXPECT_EQ(list.Sites().size(), 1u);
    EXPECT_EQ(list.Recent(), (std::vector<std::string>{beside}));
}

TEST(SiteList, TheRecentSitesAreTheLastFewUsedMostRecentFirst)
{
    TSiteList list;
    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i) {
        TSite site;
        site.Name = "S" + IntToStr(i);
        ids.push_back(list.AddSite(site));
        list.MarkUsed(ids.back());
    }
    list.MarkUsed(ids[3]);
    // After the loop the list holds 6, 5, 4, 3, 2: five are kept, and 0 and 1 have dropped out.
    // Using 3 again moves it to the front instead of adding it twice, which gives 3, 6, 5, 4, 2.
    EXPECT_EQ(list.Recent(), (std::vector<std::string>{ids[3], ids[6], ids[5], ids[4], ids[2]}));
}

TEST(SiteList, ACopyIsANewSiteBesideTheOriginalAndNamesAreChecked)
{
    TSiteList list;
    TSite site;
    site.Name = "Serwer";
    site.Host = "h";
    const std::string id = list.AddSite(site);
    const std::string copy = list.CopySite(id);
    EXPECT_NE(copy, id);
    EXPECT_EQ(list.FindSite(copy)->Name, "Serwer (kopia)");
    EXPECT_EQ(list.FindSite(copy)->Host, "h");
    // The copy stands at index 1, directly after its original at 0.
    EXPECT_EQ(list.Sites()[1].Id, copy);
    // Three refusals: a name of blanks only, a name with a line break, and an id that is not in
    // the list.
    EXPECT_THROW(list.RenameSite(id, "  "), ESitesError);
    EXPECT_THROW(list.RenameSite(id, "a\nb"), ESitesError);
    EXPECT_THROW(list.RenameSite("gone", "x"), ESitesError);
}

// ---- Connecting through a site ----

TEST(SiteConnect, TakesThePasswordFromTheKeyringFillsTheFieldsAndOpensTheRemoteDirectory)
{
    TempDir local;
    ScriptedFtpServer server(RepliesAfterLogin(Concat({"250 OK"}, ListingReplies("/pub")), {"a.txt\r\n"}));
    SitesWindow w;
    const std::string id = w.AddSite(server.Port());
    TSite site = *w.Book.List().FindSite(id);
    site.RemoteDirectory = "/pub";
    site.LocalDirectory = local.Path();
    site.Passive = true;
    // The update is made on the list the book hands out, so List() must return the book's own list
    // and not a copy. Otherwise the form would never see /pub and the CWD below would be missing.
    w.Book.List().UpdateSite(site);
    // Set to the opposite of the site's value, so that finding it true after the connect proves it
    // was taken from the site.
    w.View.Passive = false;
    w.Form.ConnectSite(id);
    ASSERT_TRUE(w.Form.idFTP()->IsConnected());
    // The whole conversation in order. TLS is tried first and, as the protocol is only "if
    // offered", the login goes on in clear text when the server declines. The directory is changed
    // before the listing, so the first listing is already that of /pub.
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"AUTH TLS", "USER tester", "PASS kept-pass", "TYPE I", "SYST",
                                                         "CWD /pub", "PASV", "NLST", "PWD"}));
    EXPECT_TRUE(w.View.PasswordQuestions.empty());
    EXPECT_EQ(w.View.Host, "127.0.0.1:" + IntToStr(server.Port()));
    EXPECT_EQ(w.View.Login, "tester");
    EXPECT_TRUE(w.View.Passive);
    EXPECT_EQ(w.View.RemoteCaption, "/pub");
    EXPECT_EQ(w.View.Recent, (std::vector<std::pair<std::string, std::string>>{{id, "Test"}}));
    // The password went to the keyring alone.
    EXPECT_EQ(w.FileBytes().find("kept-pass"), std::string::npos);
    EXPECT_NE(w.FileBytes().find("\"recent\""), std::string::npos);
}

TEST(SiteConnect, TheProtocolChoosesTheTLSAndAHostThatSpokeTLSIsNeverLoggedIntoInClearText)
{
    // Lines is the expected beginning of the conversation, not all of it. A single AUTH TLS means
    // that the connect must stop there.
    struct Case {
        const char* Name;
        TSiteProtocol Protocol;
        bool TLSSeen;
        std::vector<std::string> Lines;
    } cases[] = {
        {"TLS if offered", spFTPTLSIfOffered, false, {"AUTH TLS", "USER tester", "PASS kept-pass"}},
        {"plain FTP", spFTPPlain, false, {"USER tester", "PASS kept-pass"}},
        {"plain FTP to a host that logged in over TLS before", spFTPPlain, true, {"AUTH TLS"}},
        {"TLS required", spFTPTLSRequired, false, {"AUTH TLS"}},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
        SitesWindow w;
        const std::string id = w.AddSite(server.Port(), c.Protocol);
        if (c.TLSSeen)
            w.Form.CertificateTrust().MarkTLSSeen("127.0.0.1");
        try {
            w.Form.ConnectSite(id);
        } catch (const std::exception&) {
            // TLS refused where it is required: the connect ends with the refusal.
        }
        // A connection that succeeded is ended with the same button, so that the server can finish
        // before its lines are read. In the refused cases there is nothing left to close.
        if (w.Form.idFTP()->IsConnected())
            w.Form.bConnectClick();
        ASSERT_TRUE(server.WaitDone(10000)) << c.Name;
        std::vector<std::string> lines = server.Lines();
        // Cut to the length of the expected beginning. The min matters: resizing a shorter
        // conversation upwards would pad it with empty strings and blur the failure message.
        lines.resize(std::min(lines.size(), c.Lines.size()));
        EXPECT_EQ(lines, c.Lines) << c.Name;
        // Stopped at the refusal of TLS: nothing of the login went out.
        if (c.Lines.size() == 1) {
            // The comparison above has cut off whatever followed AUTH TLS, so a USER sent after
            // the refusal would go unnoticed there. Everything received is searched instead.
            EXPECT_EQ(server.Received().find("USER"), std::string::npos) << c.Name << ": " << server.Received();
        }
    }
}

TEST(SiteConnect, ASiteThatAsksEveryTimeAsksAndACancelSendsNothing)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    SitesWindow w;
    const std::string id = w.AddSite(server.Port(), spFTPTLSIfOffered, "");
    TSite site = *w.Book.List().FindSite(id);
    site.AskPassword = true;
    w.Book.List().UpdateSite(site);
    // The fake view still fills in a password when it answers false, so the form has to heed the
    // answer and not merely check whether the text is empty.
    w.View.PasswordGiven = false;
    w.Form.ConnectSite(id);
    EXPECT_EQ(w.Passwords.Reads, 0);
    ASSERT_EQ(w.View.PasswordQuestions.size(), 1u);
    EXPECT_EQ(w.View.PasswordQuestions[0], "Hasło użytkownika „tester” na serwerze 127.0.0.1:");
    // Not even a connection is opened: the question comes before the server is contacted.
    EXPECT_EQ(server.Accepted(), 0);

    w.View.PasswordGiven = true;
    w.Form.ConnectSite(id);
    ASSERT_TRUE(w.Form.idFTP()->IsConnected());
    // Index 2 because AUTH TLS and USER come first. The second attempt asks again, and the typed
    // password is neither looked up in the keyring nor saved there.
    EXPECT_EQ(server.Lines()[2], "PASS typed-pass");
    EXPECT_EQ(w.Passwords.Reads, 0);
    EXPECT_EQ(w.Passwords.Writes, 0);
}

TEST(SiteConnect, WithoutAKeyringTheWindowSaysSoOnceAsksForThePasswordAndWritesItNowhere)
{
    // Two servers, one for each connection, as the second site is needed to show that the note is
    // not repeated.
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    ScriptedFtpServer another(RepliesAfterLogin(ListingReplies("/"), {""}));
    SitesWindow w;
    const std::string id = w.AddSite(server.Port(), spFTPTLSIfOffered, "");
    const std::string second = w.AddSite(another.Port(), spFTPTLSIfOffered, "");
    w.Passwords.Available = false;
    w.View.PasswordAnswer = "typed-secret";
    w.Form.ConnectSite(id);
    ASSERT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(server.Lines()[2], "PASS typed-secret");
    w.Form.ConnectSite(second);
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(another.Lines()[2], "PASS typed-secret");
    // The password is asked for at each connect, while the note about the missing keyring appears
    // once per window.
    EXPECT_EQ(w.View.PasswordQuestions.size(), 2u);
    ASSERT_EQ(w.View.Notes.size(), 1u);
    EXPECT_NE(w.View.Notes[0].find("Secret Service"), std::string::npos);
    // Saving a password has nowhere to go: said already, and not in the file.
    EXPECT_FALSE(w.Form.StoreSitePassword(id, "typed-secret"));
    EXPECT_EQ(w.View.Notes.size(), 1u);
    EXPECT_EQ(w.FileBytes().find("typed-secret"), std::string::npos);
    // The log is checked too, because the PASS command passes through the connection whose
    // progress the window reports.
    for (const std::string& line : w.View.Log)
        EXPECT_EQ(line.find("typed-secret"), std::string::npos) << line;
}

TEST(SiteConnect, AQuickConnectionSavedAsASiteKeepsItsPasswordInTheKeyringOnly)
{
    SitesWindow w;
    // One address carries four settings: ftpes becomes TLS required, then come the host, port 2121
    // and the remote directory. The directory is stored without its leading slash, as "pub/dane".
    w.View.Host = "ftpes://serwer.example.org:2121/pub/dane";
    w.View.Login = "ola";
    w.View.Password = "haslo-oli";
    w.View.Passive = false;
    w.View.Directory = "/tmp";
    w.View.SiteName = "Serwer Oli";
    // No connection is made in this test: the site is built from what the fields hold, and its
    // name comes from the view's answer to AskName.
    const std::string id = w.Form.SaveAsSite();
    ASSERT_FALSE(id.empty());
    const TSite* site = w.Book.List().FindSite(id);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->Name, "Serwer Oli");
    EXPECT_EQ(site->Host, "serwer.example.org");
    EXPECT_EQ(site->Port, 2121);
    EXPECT_EQ(site->Protocol, spFTPTLSRequired);
    EXPECT_EQ(site->Login, "ola");
    EXPECT_FALSE(site->Passive);
    EXPECT_EQ(site->LocalDirectory, "/tmp");
    EXPECT_EQ(site->RemoteDirectory, "pub/dane");
    // The keyring entry is filed under a key made from the site's id, so the file needs no trace
    // of the password to find it again.
    EXPECT_EQ(w.Passwords.Entries[TSiteBook::PasswordKey(id)], "haslo-oli");
    const std::string file = w.FileBytes();
    EXPECT_NE(file.find("Serwer Oli"), std::string::npos);
    EXPECT_EQ(file.find("haslo-oli"), std::string::npos) << file;
}
