// The main window's part of the pane tools: their menus and context menus on its lists,
// and the view operations the controller's pane tools call.
#include <QClipboard>
#include <QGuiApplication>

#include "app/controller/AppStrings.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/LocalPane.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PaneTools.h"
#include "app/qt/PaneView.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"
#include "transfer/PathRules.h"

namespace plovik::app {

void TMainWindow::BuildPaneTools()
{
    FPaneTools = new TPaneTools(this, FController.get(), [](const std::function<void()>& AHandler) { RunHandler(AHandler); });
    FPaneTools->AddToMenus(menuBar(), findChild<QMenu*>("Zarzdzanie1"), findChild<QMenu*>("Pomoc1"));
    const auto remote = [this] { FController->rListClick(); };
    const auto local = [this] { FController->lDrivesClick(); };
    FPaneTools->AttachContextMenu(rList, "RemoteMenu", AppStrings::RemoteMenuName,
                                  {Kopiuj1, FPaneTools->Open(), nullptr, Zmiennazwe1, Usu1, Nowykatalog1, nullptr,
                                   Odswiez1, FPaneTools->CopyAddress(), nullptr, FPaneTools->Properties()},
                                  remote);
    const std::vector<QAction*> localItems = {Kopiuj1,  FPaneTools->Open(), nullptr, Zmiennazwe1, Usu1, Nowykatalog1,
                                              nullptr, Odswiez1,           nullptr, FPaneTools->Properties()};
    FPaneTools->AttachContextMenu(lList, "LocalMenu", AppStrings::LocalMenuName, localItems, local);
    FPaneTools->AttachContextMenu(lDirList, "LocalDirectoryMenu", AppStrings::LocalMenuName, localItems, local);
    // Copies left by a run that ended without removing them.
    FController->RemoveStaleEditCopies();
}

void TMainWindow::ShowComparison(const TCompareMarks& ARemote, const TCompareMarks& ALocal)
{
    // The models keep a mark per entry, in the order of their entries.
    const auto mark = [](TPaneView* AView, const TCompareMarks& AMarks) {
        std::vector<TCompareMark> marks;
        if (!AMarks.empty()) {
            const TPaneListing& entries = AView->Model()->Entries();
            marks.reserve(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                const std::string name(entries.Name(i));
                const auto found = name == AppStrings::ParentEntry ? AMarks.end() : AMarks.find(name);
                marks.push_back(found == AMarks.end() ? cmSame : found->second);
            }
        }
        AView->Model()->SetComparisonMarks(std::move(marks));
    };
    mark(rList, ARemote);
    mark(lList, ALocal);
    // The directory list holds the path down to the directory, then its subdirectories:
    // only those are entries of the directory compared.
    const std::string directory = FLocalPane->Directory();
    MarkListItems(lDirList, ALocal, [directory](const QListWidgetItem* AItem) {
        const std::string path = AItem->data(TLocalPane::BytesRole).toByteArray().toStdString();
        return path != directory && JoinPath(directory, BaseName(path)) == path ? BaseName(path) : std::string();
    });
}

void TMainWindow::SetCompareChecked(bool AOn)
{
    const QSignalBlocker blocker(FPaneTools->Compare());
    FPaneTools->Compare()->setChecked(AOn);
}

void TMainWindow::SetEditWatchTimer(int32_t AMilliseconds) { FPaneTools->SetEditWatchTimer(AMilliseconds); }

bool TMainWindow::AskUploadChanged(const std::string& AQuestion)
{
    return AskQuestion(TQuestion{AppStrings::EditCaption, AQuestion, {AppStrings::EditSend, AppStrings::EditKeep}, 0, 1},
                       this) == 0;
}

void TMainWindow::SetClipboardText(const std::string& AText) { QGuiApplication::clipboard()->setText(ToQ(AText)); }

void TMainWindow::ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange)
{
    FPaneTools->ShowProperties(AProperties, AChange);
}

} // namespace plovik::app
