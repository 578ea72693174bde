// TMainWindow's transfer queue: the pane in a dock at the bottom, its menu items, the
// totals in the status bar, the queue's questions, and the queued calls that bring what
// the queue's workers report to the window's thread.
#include <QActionGroup>
#include <QFileInfo>
#include <QMenuBar>
#include <QMetaObject>
#include <QTimer>

#include "app/controller/AppStrings.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QueuePane.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"
#include "app/qt/ViewMenu.h"

namespace plovik::app {

void TMainWindow::BuildQueue()
{
    FQueuePane = new TQueuePane(FController.get(), this);
    FQueueDock = new QDockWidget(ToQ(AppStrings::QueueCaption), this);
    FQueueDock->setObjectName("QueueDock");
    FQueueDock->setAccessibleName(ToQ(AppStrings::QueueCaption));
    FQueueDock->setAccessibleDescription(ToQ(AppStrings::QueuePaneDescription));
    // Only at the bottom, never floating: a pane of the window that can be hidden.
    FQueueDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    FQueueDock->setFeatures(QDockWidget::DockWidgetClosable);
    FQueueDock->setWidget(FQueuePane);
    addDockWidget(Qt::BottomDockWidgetArea, FQueueDock);
    const bool visible = FSettingsStore.Settings().value(QueueVisibleKey, false).toBool();
    FQueueDock->setVisible(visible);
    FQueueShownOnce = visible;
    const int height = FSettingsStore.Settings().value(QueueHeightKey, 180).toInt();
    resizeDocks({FQueueDock}, {std::max(80, height)}, Qt::Vertical);

    // "Widok > Kolejka transferów" (Ctrl+K).
    QMenu* view = FViewMenu->Menu();
    view->addSeparator();
    Kolejkatransferow1 = FQueueDock->toggleViewAction();
    Kolejkatransferow1->setObjectName("Kolejkatransferow1");
    // Its letter is the K, free in the view menu.
    Kolejkatransferow1->setText("&" + ToQ(AppStrings::MenuQueuePane));
    Kolejkatransferow1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    Kolejkatransferow1->setStatusTip(ToQ(AppStrings::QueuePaneDescription));
    view->addAction(Kolejkatransferow1);

    // "Transfer > Równoczesne transfery": 1 to 10, remembered.
    if (QMenu* transfer = findChild<QMenu*>("ranswer1")) {
        // Its letter is the n: the others of the menu have taken r and w.
        QMenu* parallel = transfer->addMenu(ToQ(AppStrings::MenuParallel).insert(3, '&'));
        parallel->setObjectName("Rownoczesnetransfery1");
        auto* group = new QActionGroup(this);
        for (int n = 1; n <= 10; ++n) {
            QAction* choice = parallel->addAction(QString::number(n));
            choice->setObjectName(QString("Parallel%1").arg(n));
            choice->setCheckable(true);
            choice->setChecked(n == FController->ParallelTransfers());
            choice->setData(n);
            group->addAction(choice);
        }
        connect(group, &QActionGroup::triggered, this,
                [this](QAction* AChoice) { RunHandler([this, AChoice] { FController->SetParallelTransfers(AChoice->data().toInt()); }); });
    }

    FQueueTotals = new QLabel(sBar);
    FQueueTotals->setObjectName("QueueTotals");
    FQueueTotals->setAccessibleName(ToQ(AppStrings::QueueTotalsName));
    FQueueTotals->hide();
    sBar->insertPermanentWidget(0, FQueueTotals);
    // A saved queue is offered once the window runs.
    QTimer::singleShot(0, this, [this] { RunHandler([this] { FController->OfferSavedQueue(); }); });
}

void TMainWindow::RememberQueueDock()
{
    if (FQueueDock == nullptr)
        return;
    FSettingsStore.Settings().setValue(QueueVisibleKey, FQueueDock->isVisible());
    if (FQueueDock->isVisible())
        FSettingsStore.Settings().setValue(QueueHeightKey, FQueueDock->height());
}

void TMainWindow::PostToWindow(std::function<void()> ATask)
{
    // A queued call runs on the window's thread; one posted to a window that has gone
    // is dropped with it.
    QMetaObject::invokeMethod(this, [task = std::move(ATask)] { RunHandler(task); }, Qt::QueuedConnection);
}

void TMainWindow::RunAfter(int32_t AMilliseconds, std::function<void()> ATask)
{
    QTimer::singleShot(AMilliseconds, this, [task = std::move(ATask)] { RunHandler(task); });
}

void TMainWindow::QueueChanged(const std::string& ATotals)
{
    // A copy that failed before its first report came here has no totals left to show:
    // that something was queued is enough.
    if (!FQueueShownOnce && (!ATotals.empty() || FController->Queue().HasEngine())) {
        // The first copy of the run shows where it went.
        FQueueShownOnce = true;
        FQueueDock->show();
    }
    FQueuePane->Changed(ATotals);
    FQueueTotals->setText(ToQ(ATotals));
    FQueueTotals->setVisible(!ATotals.empty());
}

TExistingChoice TMainWindow::AskQueueExisting(const std::string& AQuestion, bool ACanResume, bool& VForAll)
{
    std::vector<TExistingChoice> choices = {ecOverwrite};
    TQuestion question{AppStrings::ExistsCaption, AQuestion, {AppStrings::ExistsOverwrite}, 0, -1};
    if (ACanResume) {
        question.Buttons.push_back(AppStrings::ExistsResume);
        choices.push_back(ecResume);
    }
    question.Buttons.push_back(AppStrings::ExistsSkip);
    choices.push_back(ecSkip);
    question.Buttons.push_back(AppStrings::DialogCancel);
    choices.push_back(ecCancel);
    question.EscapeButton = static_cast<int>(choices.size()) - 1;
    // Enter keeps the destination: the safe choice.
    question.DefaultButton = static_cast<int>(choices.size()) - 2;
    bool forAll = false;
    question.CheckText = AppStrings::ExistsForAll;
    question.Checked = &forAll;
    const int answer = AskQuestion(question, this);
    VForAll = forAll;
    if (answer < 0 || answer >= static_cast<int>(choices.size()))
        return ecCancel;
    return choices[static_cast<size_t>(answer)];
}

TCloseChoice TMainWindow::AskCloseWithQueue(const std::string& AQuestion)
{
    const TQuestion question{AppStrings::CloseQueueCaption,
                             AQuestion,
                             {AppStrings::CloseQueueFinish, AppStrings::CloseQueueSave, AppStrings::CloseQueueDrop,
                              AppStrings::DialogCancel},
                             1,
                             3};
    switch (AskQuestion(question, this)) {
    case 0: return ccFinish;
    case 1: return ccSave;
    case 2: return ccDrop;
    default: return ccStay;
    }
}

bool TMainWindow::AskSavedQueue(const std::string& AQuestion)
{
    const TQuestion question{AppStrings::SavedQueueCaption, AQuestion,
                             {AppStrings::CloseQueueFinish, AppStrings::CloseQueueDrop}, 0, 1};
    return AskQuestion(question, this) == 0;
}

std::string TMainWindow::QueueFilePath()
{
    return FromQ(QFileInfo(FSettingsStore.Settings().fileName()).absolutePath()) + "/queue.json";
}

} // namespace plovik::app
