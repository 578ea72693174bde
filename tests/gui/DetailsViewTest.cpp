// The panes' details view, their column sort (folders first both ways, remembered
// across a restart), the name filter, and a directory of a hundred thousand entries:
// real widgets offscreen, a scripted server for the machine listing's exact facts.
#include <QAction>
#include <QMenu>
#include <QHeaderView>
#include <QTreeView>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/TransferProgress.h"
#include "app/qt/PaneView.h"
#include "app/qt/ViewMenu.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// "2024-01-02 03:04" for a UTC time, as the local clock shows it.
std::string LocalMinute(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    std::tm utc{};
    utc.tm_year = AYear - 1900;
    utc.tm_mon = AMonth - 1;
    utc.tm_mday = ADay;
    utc.tm_hour = AHour;
    utc.tm_min = AMinute;
    utc.tm_sec = ASecond;
    const std::time_t time = ::timegm(&utc);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// A server that announces MLST and answers every listing with Listing.
class MachineListingServer {
public:
    explicit MachineListingServer(std::string AListing, int AConnections = 1)
        : FServer(
              [this](PeerSocket& APeer, const std::string& ALine) {
                  if (CommandWord(ALine) == "OPTS") {
                      APeer.SendLine("200 MLST OPTS type;size;modify;perm;unix.mode;unix.owner;");
                      return true;
                  }
                  return FTransfer.AsResponder()(APeer, ALine);
              },
              "220 Scripted FTP ready", AConnections)
    {
        FTransfer.FeatReply = "211-Features:\r\n MLST type*;size*;modify*;perm*;unix.mode*;unix.owner*;\r\n211 End\r\n";
        FTransfer.Content = std::move(AListing);
    }
    int Port() const { return FServer.Port(); }
    std::vector<std::string> Lines(int AIndex = 0) const { return FServer.Lines(AIndex); }
    // Between commands only.
    void SetListing(std::string AListing) { FTransfer.Content = std::move(AListing); }

private:
    TransferPeer FTransfer;
    ScriptedFtpServer FServer;
};

const char* const kListing = "type=dir;modify=20240102030405;perm=flcdmpe;unix.mode=0755;unix.owner=anna; Zdjęcia\r\n"
                             "type=file;size=1536;modify=20240102030405;perm=adfrw;unix.mode=0640;unix.owner=anna; raport.pdf\r\n"
                             "type=file;size=512;modify=20231231235959;perm=r;unix.owner=1000; notatki\r\n"
                             "type=dir;modify=20220101000000;perm=flcdmpe;unix.mode=0700;unix.owner=root; archiwum\r\n"
                             "type=file;size=4194304;modify=20230615120000;perm=adfrw;unix.mode=0644;unix.owner=zoe; Obraz.iso\r\n";

class DetailsViewTest : public WindowTest {
protected:
    // The window closes its connection first, then the server ends.
    void TearDown() override
    {
        WindowTest::TearDown();
        Server.reset();
    }
    MachineListingServer& Serve(std::string AListing, int AConnections = 1)
    {
        Server = std::make_unique<MachineListingServer>(std::move(AListing), AConnections);
        return *Server;
    }
    std::unique_ptr<MachineListingServer> Server;
    TPaneView* Remote() { return Window->RemoteView(); }
    TPaneView* LocalList() { return Window->LocalView(); }
    void ConnectToScripted(int APort)
    {
        Window->Controller()->idFTP()->SetPort(APort);
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
        Click("bConnect");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
    }
    // Every column's text of each row, in the order shown.
    static std::vector<std::vector<std::string>> Rows(QAbstractItemView* AView)
    {
        std::vector<std::vector<std::string>> rows;
        QAbstractItemModel* model = AView->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < model->columnCount(); ++c)
                row.push_back(FromQ(model->index(r, c).data().toString()));
            rows.push_back(row);
        }
        return rows;
    }
    // Clicks the column's header until the list is sorted by it in AOrder.
    void SortByClick(TPaneView* AView, int AColumn, Qt::SortOrder AOrder)
    {
        QHeaderView* header = AView->header();
        ASSERT_FALSE(header->isHidden());
        for (int i = 0; i < 3 && (header->sortIndicatorSection() != AColumn || header->sortIndicatorOrder() != AOrder); ++i) {
            const QPoint at(header->sectionViewportPosition(AColumn) + header->sectionSize(AColumn) / 2, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        }
        ASSERT_EQ(header->sortIndicatorSection(), AColumn);
        ASSERT_EQ(header->sortIndicatorOrder(), AOrder);
    }
    void Shoot(const std::string& AName)
    {
        // The lists lay themselves out for the window's new size first.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath(AName))));
    }
};

} // namespace

TEST_F(DetailsViewTest, TheRemoteDetailsShowSizeTypeTimePermissionsAndOwnerFromTheMachineListing)
{
    MachineListingServer& server = Serve(kListing);
    EXPECT_TRUE(Remote()->isHeaderHidden());
    EXPECT_TRUE(Remote()->isColumnHidden(TPaneModel::pcSize));
    Action("Szczegoly1")->trigger();
    EXPECT_FALSE(Remote()->isHeaderHidden());
    EXPECT_FALSE(LocalList()->isHeaderHidden());
    ConnectToScripted(server.Port());
    // The details view asks FEAT and lists by MLSD, without a CWD per entry.
    const std::vector<std::string> lines = server.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FEAT"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MLSD"), lines.end());
    for (const std::string& line : lines) {
        EXPECT_NE(CommandWord(line), "NLST");
        EXPECT_NE(CommandWord(line), "CWD");
    }
    std::vector<std::string> headers;
    for (int c = 0; c < Remote()->model()->columnCount(); ++c)
        headers.push_back(FromQ(Remote()->model()->headerData(c, Qt::Horizontal).toString()));
    EXPECT_EQ(headers, (std::vector<std::string>{"Nazwa", "Rozmiar", "Typ", "Zmodyfikowano", "Uprawnienia", "Właściciel"}));
    const std::string jan2 = LocalMinute(2024, 1, 2, 3, 4, 5);
    using Row = std::vector<std::string>;
    EXPECT_EQ(Rows(Remote()),
              (std::vector<Row>{
                  {"[..]", "", "", "", "", ""},
                  {"archiwum", "", "Katalog", LocalMinute(2022, 1, 1, 0, 0, 0), "rwx------", "root"},
                  {"Zdjęcia", "", "Katalog", jan2, "rwxr-xr-x", "anna"},
                  {"notatki", TTransferProgress::FormatBytes(512), "Plik", LocalMinute(2023, 12, 31, 23, 59, 59), "r", "1000"},
                  {"Obraz.iso", TTransferProgress::FormatBytes(4194304), "Plik ISO", LocalMinute(2023, 6, 15, 12, 0, 0),
                   "rw-r--r--", "zoe"},
                  {"raport.pdf", TTransferProgress::FormatBytes(1536), "Plik PDF", jan2, "rw-r-----", "anna"},
              }));
    EXPECT_EQ(RemoteDirectoryTexts(), (std::vector<std::string>{"[..]", "archiwum", "Zdjęcia"}));
    Window->resize(1100, 600);
    Shoot("window-details-remote.png");
    // Back to the names alone: the other columns and the header go.
    Action("Lista1")->trigger();
    EXPECT_TRUE(Remote()->isHeaderHidden());
    for (int c = 1; c < TPaneModel::pcCount; ++c)
        EXPECT_TRUE(Remote()->isColumnHidden(c)) << c;
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "archiwum", "Zdjęcia", "notatki", "Obraz.iso", "raport.pdf"}));
}

TEST_F(DetailsViewTest, TheLocalDetailsShowSizeTypeAndTimeOfTheFiles)
{
    WriteFileBytes(Local.File("zestawienie.csv"), std::string(2048, 'x'));
    WriteFileBytes(Local.File("README"), "r");
    ASSERT_EQ(::mkdir(Local.File("katalog").c_str(), 0700), 0);
    const utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(::utime(Local.File("zestawienie.csv").c_str(), &times), 0);
    ASSERT_EQ(::utime(Local.File("README").c_str(), &times), 0);
    Action("Szczegoly1")->trigger();
    Window->LocalPane()->SetDirectory(Local.Path());
    const std::string time = LocalMinute(2023, 11, 14, 22, 13, 20);
    using Row = std::vector<std::string>;
    // The directories are in the directory list, the files here; no permissions or owner.
    EXPECT_EQ(Rows(LocalList()), (std::vector<Row>{{"README", TTransferProgress::FormatBytes(1), "Plik", time},
                                                    {"zestawienie.csv", TTransferProgress::FormatBytes(2048), "Plik CSV", time}}));
    Window->resize(1100, 600);
    Shoot("window-details-local.png");
}

// ---- Sorting ----

struct SortCase {
    const char* Name;
    int Column;
    Qt::SortOrder Order;
    std::vector<std::string> Shown;
};

class ColumnSort : public DetailsViewTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(ColumnSort, SortsByTheClickedColumnWithFoldersFirst)
{
    const SortCase& c = GetParam();
    MachineListingServer& server = Serve(kListing);
    Action("Szczegoly1")->trigger();
    ConnectToScripted(server.Port());
    SortByClick(Remote(), c.Column, c.Order);
    EXPECT_EQ(RemoteTexts(), c.Shown);
    // A command takes the entry the user sees, whatever the order.
    ClickItem("rList", c.Shown[3]);
    ASSERT_EQ(Window->RemoteItemIndexes().size(), 1u);
    EXPECT_EQ(Window->Controller()->RemoteItems()[static_cast<size_t>(Window->RemoteItemIndexes()[0])], c.Shown[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnSort,
    ::testing::Values(
        SortCase{"NameDown", TPaneModel::pcName, Qt::DescendingOrder,
                 {"[..]", "Zdjęcia", "archiwum", "raport.pdf", "Obraz.iso", "notatki"}},
        SortCase{"SizeUp", TPaneModel::pcSize, Qt::AscendingOrder,
                 {"[..]", "archiwum", "Zdjęcia", "notatki", "raport.pdf", "Obraz.iso"}},
        SortCase{"SizeDown", TPaneModel::pcSize, Qt::DescendingOrder,
                 {"[..]", "Zdjęcia", "archiwum", "Obraz.iso", "raport.pdf", "notatki"}},
        SortCase{"TimeUp", TPaneModel::pcTime, Qt::AscendingOrder,
                 {"[..]", "archiwum", "Zdjęcia", "Obraz.iso", "notatki", "raport.pdf"}},
        SortCase{"TimeDown", TPaneModel::pcTime, Qt::DescendingOrder,
                 {"[..]", "Zdjęcia", "archiwum", "raport.pdf", "notatki", "Obraz.iso"}},
        SortCase{"TypeUp", TPaneModel::pcType, Qt::AscendingOrder,
                 {"[..]", "archiwum", "Zdjęcia", "notatki", "Obraz.iso", "raport.pdf"}},
        SortCase{"OwnerDown", TPaneModel::pcOwner, Qt::DescendingOrder,
                 {"[..]", "archiwum", "Zdjęcia", "Obraz.iso", "raport.pdf", "notatki"}},
        SortCase{"PermissionsUp", TPaneModel::pcPermissions, Qt::AscendingOrder,
                 {"[..]", "archiwum", "Zdjęcia", "notatki", "raport.pdf", "Obraz.iso"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(DetailsViewTest, EachPanesOrderAndTheViewAreRememberedAcrossARestart)
{
    MachineListingServer& server = Serve(kListing, 2);
    WriteFileBytes(Local.File("a-small.txt"), "a");
    WriteFileBytes(Local.File("b-big.txt"), std::string(5000, 'b'));
    Action("Szczegoly1")->trigger();
    ConnectToScripted(server.Port());
    SortByClick(Remote(), TPaneModel::pcSize, Qt::DescendingOrder);
    SortByClick(LocalList(), TPaneModel::pcName, Qt::DescendingOrder);
    OpenWindow();
    EXPECT_TRUE(Action("Szczegoly1")->isChecked());
    EXPECT_FALSE(Remote()->isHeaderHidden());
    EXPECT_EQ(Remote()->header()->sortIndicatorSection(), TPaneModel::pcSize);
    EXPECT_EQ(Remote()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(LocalList()->header()->sortIndicatorSection(), TPaneModel::pcName);
    EXPECT_EQ(LocalList()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    Window->LocalPane()->SetDirectory(Local.Path());
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"b-big.txt", "a-small.txt"}));
    ConnectToScripted(server.Port());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "Zdjęcia", "archiwum", "Obraz.iso", "raport.pdf", "notatki"}));
}

TEST_F(DetailsViewTest, ADamagedRememberedOrderFallsBackToTheNames)
{
    QSettings settings;
    settings.setValue(TViewMenu::RemoteSortColumnKey, 99);
    settings.setValue(TViewMenu::LocalSortColumnKey, -3);
    settings.sync();
    OpenWindow();
    EXPECT_EQ(Remote()->header()->sortIndicatorSection(), TPaneModel::pcName);
    EXPECT_EQ(LocalList()->header()->sortIndicatorSection(), TPaneModel::pcName);
}

// ---- The filter ----

TEST_F(DetailsViewTest, CtrlFFiltersTheActivePanesNamesAndEscClearsIt)
{
    MachineListingServer& server = Serve(kListing);
    Action("Szczegoly1")->trigger();
    ConnectToScripted(server.Port());
    ClickItem("rList", "notatki");
    QTest::keyClick(Window.get(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* filter = Child<QLineEdit>("rListFilter");
    ASSERT_TRUE(filter->isVisible());
    EXPECT_TRUE(filter->hasFocus());
    EXPECT_FALSE(filter->accessibleName().isEmpty());
    QTest::keyClicks(filter, "RAP");
    // Case ignored; "[..]" stays to go up.
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "raport.pdf"}));
    QTest::keyClicks(filter, "x");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]"}));
    QTest::keyClick(filter, Qt::Key_Backspace);
    ClickItem("rList", "raport.pdf");
    ASSERT_EQ(Window->RemoteItemIndexes().size(), 1u);
    EXPECT_EQ(Window->Controller()->RemoteItems()[static_cast<size_t>(Window->RemoteItemIndexes()[0])], "raport.pdf");
    Shoot("window-filter.png");
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(filter->isVisible());
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_TRUE(Remote()->hasFocus());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "archiwum", "Zdjęcia", "notatki", "Obraz.iso", "raport.pdf"}));
    EXPECT_TRUE(Errors.empty());

    // The local pane's filter when the local pane is active.
    WriteFileBytes(Local.File("jeden.txt"), "1");
    WriteFileBytes(Local.File("dwa.txt"), "2");
    Window->LocalPane()->SetDirectory(Local.Path());
    ClickItem("lList", "dwa.txt");
    QTest::keyClick(Window.get(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* local = Child<QLineEdit>("lListFilter");
    ASSERT_TRUE(local->isVisible());
    EXPECT_FALSE(filter->isVisible());
    QTest::keyClicks(local, "jed");
    EXPECT_EQ(Texts(LocalList()), std::vector<std::string>{"jeden.txt"});
    EXPECT_EQ(Window->LocalItems(), std::vector<std::string>{"jeden.txt"});
    QTest::keyClick(local, Qt::Key_Escape);
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"dwa.txt", "jeden.txt"}));
}

// ---- A big directory ----

TEST_F(DetailsViewTest, AHundredThousandEntriesAreAllShownInOrderAndFiltered)
{
    // In no order: the directories d000000..d009999 and the files f010000..f099999, the
    // file of index i being i bytes long.
    constexpr int count = 100000;
    std::string listing;
    for (int k = 0; k < count; ++k) {
        const int i = static_cast<int>((static_cast<long long>(k) * 7919) % count);
        char line[128];
        if (i < 10000)
            std::snprintf(line, sizeof line, "type=dir;modify=20240101000000;perm=el; d%06d\r\n", i);
        else
            std::snprintf(line, sizeof line, "type=file;size=%d;modify=20240101000000;perm=r; f%06d\r\n", i, i);
        listing += line;
    }
    MachineListingServer& server = Serve(listing);
    Action("Szczegoly1")->trigger();
    ConnectToScripted(server.Port());
    QAbstractItemModel* model = Remote()->model();
    ASSERT_EQ(model->rowCount(), count + 1);
    const auto name = [&](int ARow) { return FromQ(model->index(ARow, 0).data().toString()); };
    EXPECT_EQ(name(0), "[..]");
    EXPECT_EQ(name(1), "d000000");
    EXPECT_EQ(name(10000), "d009999");
    EXPECT_EQ(name(10001), "f010000");
    EXPECT_EQ(name(count), "f099999");
    EXPECT_EQ(RemoteDirectoryTexts().size(), 10001u);
    SortByClick(Remote(), TPaneModel::pcSize, Qt::DescendingOrder);
    EXPECT_EQ(name(1), "d009999");
    EXPECT_EQ(name(10001), "f099999");
    EXPECT_EQ(name(count), "f010000");
    QTest::keyClick(Window.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(Child<QLineEdit>("rListFilter"), "F09999");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "f099999", "f099998", "f099997", "f099996", "f099995",
                                                       "f099994", "f099993", "f099992", "f099991", "f099990"}));
    // Entering a directory from the shown rows, with the filter cleared on the way.
    QTest::keyClick(Child<QLineEdit>("rListFilter"), Qt::Key_Escape);
    ASSERT_EQ(model->rowCount(), count + 1);
    Window->SelectRemoteItem(0);
    EXPECT_EQ(Window->RemoteItemIndex(), 0);
}

TEST_F(DetailsViewTest, TheSortMenuSortsTheActivePaneWithoutTheHeader)
{
    WriteFileBytes(Local.File("mały.txt"), "m");
    WriteFileBytes(Local.File("duży.txt"), std::string(3000, 'd'));
    WriteFileBytes(Local.File("średni.txt"), std::string(300, 's'));
    Window->LocalPane()->SetDirectory(Local.Path());
    ClickItem("lList", "mały.txt");
    ASSERT_TRUE(LocalList()->isHeaderHidden());
    QMenu* sort = Child<QMenu>("Sortuj1");
    emit sort->aboutToShow();
    // The local files have no permissions or owner to sort by.
    EXPECT_TRUE(Action("SortColumn0")->isChecked());
    EXPECT_FALSE(Action("SortColumn4")->isVisible());
    EXPECT_FALSE(Action("SortColumn5")->isVisible());
    Action("SortColumn1")->trigger();
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"mały.txt", "średni.txt", "duży.txt"}));
    Action("SortDescending1")->trigger();
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"duży.txt", "średni.txt", "mały.txt"}));
    EXPECT_EQ(LocalList()->header()->sortIndicatorSection(), TPaneModel::pcSize);
    // The remote pane keeps its own order.
    EXPECT_EQ(Remote()->header()->sortIndicatorSection(), TPaneModel::pcName);
    EXPECT_EQ(Remote()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(DetailsViewTest, TurningTheDetailsOnWhileConnectedReadsTheListAgainByMachineListing)
{
    MachineListingServer& server = Serve(kListing);
    ConnectToScripted(server.Port());
    // The list view keeps the name listing of a plain refresh: no FEAT for it.
    std::vector<std::string> lines = server.Lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "FEAT"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NLST"), lines.end());
    Action("Szczegoly1")->trigger();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    lines = server.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FEAT"), lines.end());
    EXPECT_EQ(lines.back(), "PWD");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MLSD"), lines.end());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "archiwum", "Zdjęcia", "notatki", "Obraz.iso", "raport.pdf"}));
}

TEST_F(DetailsViewTest, AMalformedLineFailsTheRefreshAndThePaneStaysAsItWas)
{
    MachineListingServer& server = Serve(kListing);
    Action("Szczegoly1")->trigger();
    ConnectToScripted(server.Port());
    const std::vector<std::string> before = RemoteTexts();
    // A short listing, and ones long enough to be read in parts, the bad line (or an
    // empty one) in a later part.
    std::string longListing;
    for (int i = 0; i < 30000; ++i)
        longListing += "type=file;size=" + std::to_string(i) + "; plik" + std::to_string(i) + "\r\n";
    const size_t lastPart = longListing.find("\r\n", longListing.size() * 7 / 8) + 2;
    struct Case {
        std::string Listing;
        const char* Error;
    };
    for (const Case& c : {Case{"type=file; dobry\r\ntype=file;size=x; zły\r\n", "type=file;size=x; z"},
                          Case{std::string(longListing).insert(lastPart, "type=file;size=x; zły\r\n"), "type=file;size=x; z"},
                          Case{std::string(longListing).insert(lastPart, "\r\n"), "MLSD"},
                          Case{std::string(longListing).insert(lastPart, "\n"), "MLSD"}}) {
        Errors.clear();
        server.SetListing(c.Listing);
        Action("Odswiez1")->trigger();
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_NE(Errors[0].find(c.Error), std::string::npos) << Errors[0];
        EXPECT_EQ(RemoteTexts(), before);
    }
}
