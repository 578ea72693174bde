/*
 * Shows the transfer queue in three tables, one per tab. Each TQueueModel keeps a copy of its
 * tab's ids only and looks the rest up in the queue when a cell is read. Reports come in through
 * Changed, which stores the totals and starts a timer; RefreshNow then reloads the ids, restores
 * the selection and brings captions, heading and buttons up to date. The row commands send the
 * selected ids to the controller and refresh at once. Queue and controller are held as plain
 * pointers and must outlive their use here.
 */
#include "app/qt/QueuePane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QVBoxLayout>
#include <functional>
#include <unordered_set>
#include <utility>

#include "app/controller/AppStrings.h"
#include "app/controller/TransferProgress.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

const char* DirectionText(TTransferDirection ADirection)
{
    switch (ADirection) {
    case tdDownload: return AppStrings::QueueDownload;
    case tdUpload: return AppStrings::QueueUpload;
    case tdRemoteDelete: return AppStrings::QueueDelete;
    }
    return "";
}

// A pause shows on waiting items only; a running one keeps its own text while the queue is paused.
// A finished item reads as verified when any check was made, by hash or by size.
std::string StateText(const TQueueRow& ARow, bool APaused)
{
    switch (ARow.Item.State) {
    case tsWaiting: return APaused ? AppStrings::QueueStatePaused : AppStrings::QueueStateWaiting;
    case tsRunning: return AppStrings::QueueStateRunning;
    case tsDone: return ARow.Item.Verified != tvNone ? AppStrings::QueueStateVerified : AppStrings::QueueStateDone;
    case tsFailed: return AppStrings::QueueStateFailed;
    case tsSkipped: return AppStrings::QueueStateSkipped;
    }
    return std::string();
}

// The server's reason in short: its first line, at most 80 characters.
std::string ShortReason(const std::string& AReason)
{
    // Without a line break find gives npos, and substr then takes the whole text.
    std::string text = AReason.substr(0, AReason.find('\n'));
    // A line of 81 is cut to 77 and three dots, 80 in all; one of exactly 80 stays whole. The
    // tooltip still has the full reason.
    if (text.size() > 80)
        text = text.substr(0, 77) + "...";
    return text;
}

} // namespace

// ---- The model of one tab ----

TQueueModel::TQueueModel(TTransferQueue* AQueue, TQueueTab ATab, QObject* AParent)
    : QAbstractTableModel(AParent), FQueue(AQueue), FTab(ATab)
{
}

// A table's cells have no children, so a valid parent has no rows.
int TQueueModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FIds.size());
}

int TQueueModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : colCount; }

// Gives 0 for a row outside the list, including the -1 of an invalid index; RefreshNow takes that
// 0 as "no current row".
int64_t TQueueModel::IdAt(int ARow) const
{
    return ARow >= 0 && ARow < static_cast<int>(FIds.size()) ? FIds[static_cast<size_t>(ARow)] : 0;
}

int TQueueModel::RowOf(int64_t AId) const
{
    for (size_t i = 0; i < FIds.size(); ++i)
        if (FIds[i] == AId)
            return static_cast<int>(i);
    return -1;
}

// Goes from row to id to the queue's entry on each call, so a cell shows the queue's present
// state. An item may have left the queue since the last Refresh; Row then gives null and the cell
// is blank. The pointer is not kept beyond the call.
QVariant TQueueModel::data(const QModelIndex& AIndex, int ARole) const
{
    const TQueueRow* row = FQueue->Row(IdAt(AIndex.row()));
    if (row == nullptr)
        return QVariant();
    const TTransferItem& item = row->Item;
    if (ARole == IdRole)
        return QVariant::fromValue<qlonglong>(item.Id);
    // Valid only while the item runs: the delegate draws a bar when it gets a value here and plain
    // text when it does not.
    if (AIndex.column() == colProgress && ARole == ProgressRole)
        return item.State == tsRunning ? QVariant::fromValue<qlonglong>(row->Done) : QVariant();
    if (AIndex.column() == colProgress && ARole == SizeRole)
        return QVariant::fromValue<qlonglong>(item.Size);
    // The column is not checked, so the whole row has one tooltip. A verification comes before a
    // reason, and where the size is unknown (negative) the bytes transferred stand in for it.
    if (ARole == Qt::ToolTipRole) {
        // A verified file: its size and the hash compared.
        if (item.State == tsDone && item.Verified == tvHash)
            return ToQ(Format(AppStrings::QueueVerifiedHash, {IntToStr(item.Size >= 0 ? item.Size : item.BytesDone), item.HashName, item.Hash}));
        if (item.State == tsDone && item.Verified == tvSize)
            return ToQ(Format(AppStrings::QueueVerifiedSize, {IntToStr(item.Size >= 0 ? item.Size : item.BytesDone)}));
        if (!item.Reason.empty())
            return ToQ(item.Reason);
        return QVariant();
    }
    if (ARole == Qt::TextAlignmentRole && (AIndex.column() == colSize || AIndex.column() == colProgress))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (ARole != Qt::DisplayRole)
        return QVariant();
    switch (AIndex.column()) {
    case colDirection: return ToQ(DirectionText(item.Direction));
    case colLocal: return ToQ(item.LocalPath);
    case colRemote: return ToQ(item.RemotePath);
    // Only a negative size leaves the cell empty; an empty file shows its size of 0.
    case colSize: return item.Size >= 0 ? ToQ(TTransferProgress::FormatBytes(item.Size)) : QString();
    case colProgress:
        // Whole percents, rounded down: 199 of 200 bytes give 99%. The cap holds at 100% when more
        // bytes have passed than the size says, and the test for a size above 0 guards the
        // division.
        if (item.State == tsRunning && item.Size > 0)
            return QString("%1%").arg(std::min<int64_t>(100, row->Done * 100 / item.Size));
        // No percentage can be worked out here, so the bytes done so far are shown instead.
        if (item.State == tsRunning)
            return ToQ(TTransferProgress::FormatBytes(row->Done));
        return item.State == tsDone ? QString("100%") : QString();
    case colState: return ToQ(StateText(*row, FQueue->Paused()));
    case colReason: return ToQ(ShortReason(item.Reason));
    default: return QVariant();
    }
}

QVariant TQueueModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return QVariant();
    // Indexed by the column number, so the captions must stand in the order of the col constants.
    static const char* const captions[colCount] = {
        AppStrings::QueueColumnDirection, AppStrings::QueueColumnLocal,  AppStrings::QueueColumnRemote,
        AppStrings::QueueColumnSize,      AppStrings::QueueColumnProgress, AppStrings::QueueColumnState,
        AppStrings::QueueColumnReason};
    return ASection >= 0 && ASection < colCount ? ToQ(captions[ASection]) : QVariant();
}

// Returns true when the rows were reset, which tells RefreshNow to restore the selection. With the
// same ids in the same order only the cells are announced as changed, so the view keeps its
// selection and scroll position.
bool TQueueModel::Refresh()
{
    const std::vector<int64_t>& ids = FQueue->Tab(FTab);
    if (ids == FIds) {
        // An empty list has no last row to name in the signal.
        if (!FIds.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
        return false;
    }
    // FIds may change only between these two calls, so that the views drop their old indexes along
    // with the old rows.
    beginResetModel();
    FIds = ids;
    endResetModel();
    return true;
}

// ---- The progress bar ----

void TQueueProgressDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                   const QModelIndex& AIndex) const
{
    // Draws a bar only where the model gives progress; the other rows of the column keep the
    // standard painting with its text.
    const QVariant done = AIndex.data(TQueueModel::ProgressRole);
    if (!done.isValid()) {
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
        return;
    }
    const qlonglong size = AIndex.data(TQueueModel::SizeRole).toLongLong();
    QStyleOptionProgressBar bar;
    bar.rect = AOption.rect.adjusted(2, 2, -2, -2);
    bar.state = AOption.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    // A size that is not known: a bar that only says it moves.
    bar.maximum = size > 0 ? 1000 : 0;
    // Scaled to 0..1000 because the option's fields are int and byte counts can be larger: 3 GB
    // done of 4 GB gives 750. With minimum and maximum both 0 the style draws a busy bar.
    bar.progress = size > 0 ? static_cast<int>(std::min<qlonglong>(1000, done.toLongLong() * 1000 / size)) : 0;
    bar.text = AIndex.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    const QWidget* widget = AOption.widget;
    // The view's own style is used when the option names a widget, so the bar matches its
    // surroundings.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, APainter, widget);
}

// ---- The pane ----

TQueuePane::TQueuePane(TmForm* AForm, QWidget* AParent) : QWidget(AParent), FForm(AForm)
{
    setObjectName("QueuePane");
    setAccessibleName(ToQ(AppStrings::QueueCaption));
    setAccessibleDescription(ToQ(AppStrings::QueuePaneDescription));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    FHeading = new QLabel(this);
    FHeading->setObjectName("QueueHeading");
    FHeading->setAccessibleName(ToQ(AppStrings::QueueHeadingName));
    FHeading->setText(ToQ(AppStrings::QueueEmpty));
    layout->addWidget(FHeading);

    FTabs = new QTabWidget(this);
    FTabs->setObjectName("QueueTabs");
    FTabs->setAccessibleName(ToQ(AppStrings::QueueTabsName));
    FTabs->setAccessibleDescription(ToQ(AppStrings::QueueTabsDescription));
    // One delegate serves all three views. A view does not take ownership of it, so the pane is
    // its parent.
    auto* delegate = new TQueueProgressDelegate(this);
    const char* const names[3] = {"QueueWaiting", "QueueFailed", "QueueDone"};
    const char* const captions[3] = {AppStrings::QueueTabWaiting, AppStrings::QueueTabFailed, AppStrings::QueueTabDone};
    // The number is cast to TQueueTab and also indexes names, captions, FModels and FViews, so
    // these must all follow the enum's order.
    for (int tab = 0; tab < 3; ++tab) {
        FModels[tab] = new TQueueModel(&FForm->Queue(), static_cast<TQueueTab>(tab), this);
        QTableView* view = FViews[tab] = new QTableView(FTabs);
        view->setObjectName(names[tab]);
        view->setAccessibleName(ToQ(captions[tab]));
        view->setAccessibleDescription(ToQ(AppStrings::QueueListDescription));
        view->setModel(FModels[tab]);
        view->setItemDelegateForColumn(TQueueModel::colProgress, delegate);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setWordWrap(false);
        view->setShowGrid(false);
        view->setAlternatingRowColors(true);
        view->verticalHeader()->hide();
        // Fixed row heights: a table of many rows is never measured row by row.
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
        view->horizontalHeader()->setStretchLastSection(true);
        // Narrow enough for the window's own width; long paths keep both ends.
        view->setTextElideMode(Qt::ElideMiddle);
        // Starting widths only; the user can drag them, and the last column stretches to fill the
        // rest.
        const int widths[TQueueModel::colCount] = {72, 120, 100, 62, 70, 62, 80};
        for (int column = 0; column < TQueueModel::colCount; ++column)
            view->setColumnWidth(column, widths[column]);
        // Connected after setModel, because that call gives the view a new selection model; a
        // connection made earlier would watch the old one.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
        FTabs->addTab(view, ToQ(captions[tab]));
    }
    // Connected once the tabs are in: adding the first tab changes the current one, and
    // UpdateButtons would then use buttons that do not exist yet.
    connect(FTabs, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
    layout->addWidget(FTabs, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    FCancel = AddButton("QueueCancel", AppStrings::QueueCancel, AppStrings::QueueCancelDescription);
    FRetry = AddButton("QueueRetry", AppStrings::QueueRetry, AppStrings::QueueRetryDescription);
    FRemove = AddButton("QueueRemove", AppStrings::QueueRemove, AppStrings::QueueRemoveDescription);
    FMoveToTop = AddButton("QueueMoveToTop", AppStrings::QueueMoveToTop, AppStrings::QueueMoveToTopDescription);
    FPause = AddButton("QueuePause", AppStrings::QueuePause, AppStrings::QueuePauseDescription);
    FCancelAll = AddButton("QueueCancelAll", AppStrings::QueueCancelAll, AppStrings::QueueCancelAllDescription);
    for (QPushButton* button : {FCancel, FRetry, FRemove, FMoveToTop})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(FPause);
    buttons->addWidget(FCancelAll);
    layout->addLayout(buttons);
    // Each command on the rows chosen in the tab shown.
    const std::pair<QPushButton*, std::function<void(TmForm*, const std::vector<int64_t>&)>> commands[] = {
        {FCancel, [](TmForm* AForm, const std::vector<int64_t>& AIds) { AForm->QueueCancel(AIds); }},
        {FRetry, [](TmForm* AForm, const std::vector<int64_t>& AIds) { AForm->QueueRetry(AIds); }},
        {FRemove, [](TmForm* AForm, const std::vector<int64_t>& AIds) { AForm->QueueRemove(AIds); }},
        {FMoveToTop, [](TmForm* AForm, const std::vector<int64_t>& AIds) { AForm->QueueMoveToTop(AIds); }},
    };
    // The command is copied into the handler because the array ends with the constructor, long
    // before a click.
    for (const auto& [button, command] : commands)
        connect(button, &QPushButton::clicked, this, [this, command = command] {
            // Taken before the command runs, since the command may change the queue and with it
            // the rows.
            const std::vector<int64_t> ids = SelectedIds();
            TmForm* form = FForm;
            // An error is dealt with inside RunHandler, so the refresh below still follows and
            // shows what the command managed to do.
            RunHandler([form, &ids, &command] { command(form, ids); });
            RefreshNow();
        });
    connect(FPause, &QPushButton::clicked, this, [this] {
        RunHandler([this] { FForm->QueuePauseToggle(); });
        RefreshNow();
    });
    connect(FCancelAll, &QPushButton::clicked, this, [this] { RunHandler([this] { FForm->QueueCancelAll(); }); });

    // Fires once per start; the next report after that starts it again.
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(100);
    connect(&FRepaint, &QTimer::timeout, this, [this] { RefreshNow(); });
    UpdateButtons();
}

// The button belongs to the pane but is in no layout yet; the constructor places it.
QPushButton* TQueuePane::AddButton(const char* AName, const char* ACaption, const char* ADescription)
{
    auto* button = new QPushButton(ToQ(ACaption), this);
    button->setObjectName(AName);
    button->setAccessibleName(ToQ(ACaption));
    button->setAccessibleDescription(ToQ(ADescription));
    button->setAutoDefault(false);
    return button;
}

// A running timer is left alone, since restarting it under steady reports would put the refresh
// off again and again. Reports at 0, 40 and 90 ms lead to one refresh at about 100 ms, with the
// totals of the last.
void TQueuePane::Changed(const std::string& ATotals)
{
    FTotals = ATotals;
    // At most ten repaints a second, however often the queue reports.
    if (!FRepaint.isActive())
        FRepaint.start();
}

std::vector<int64_t> TQueuePane::SelectedIds() const
{
    std::vector<int64_t> ids;
    const int tab = FTabs->currentIndex();
    if (tab < 0 || tab > 2)
        return ids;
    // In the table's order (the selection keeps the order it was made in).
    std::vector<int> rows;
    for (const QModelIndex& index : FViews[tab]->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Rows picked as 5, 2, 3 are handed on as 2, 3, 5, so a command gets the ids in the order the
    // user sees.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        ids.push_back(FModels[tab]->IdAt(row));
    return ids;
}

// Runs from the timer and straight after a command. For each tab the selected ids are read first,
// then the model is refreshed, then the selection is rebuilt; after the reset the old rows could
// no longer be turned into ids.
void TQueuePane::RefreshNow()
{
    // A refresh still pending would only repeat this one.
    FRepaint.stop();
    for (int tab = 0; tab < 3; ++tab) {
        QTableView* view = FViews[tab];
        // The selection and the current row are kept by id across a reset.
        std::unordered_set<int64_t> selected;
        for (const QModelIndex& index : view->selectionModel()->selectedRows())
            selected.insert(FModels[tab]->IdAt(index.row()));
        // Without a current index the row is -1 and the id 0.
        const int64_t current = FModels[tab]->IdAt(view->currentIndex().row());
        // Refresh has to stay the first operand, as it must run even when nothing is selected.
        // After a plain data change the view still has its selection, so nothing is restored.
        if (FModels[tab]->Refresh() && (!selected.empty() || current != 0)) {
            QItemSelection selection;
            // One pass over the rows with a set lookup. If ids 7 and 9 were selected and 7 has
            // left the tab, 9 is selected at its new row and 7 is dropped.
            for (int row = 0; row < FModels[tab]->rowCount(); ++row)
                if (selected.count(FModels[tab]->IdAt(row)))
                    selection.select(FModels[tab]->index(row, 0), FModels[tab]->index(row, TQueueModel::colCount - 1));
            // A single call with the whole selection, so that selectionChanged, and with it
            // UpdateButtons, does not run for each row.
            view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
            const int row = FModels[tab]->RowOf(current);
            // NoUpdate moves the current row without touching the selection just restored; a row
            // that has gone gives -1 and is skipped.
            if (row >= 0)
                view->selectionModel()->setCurrentIndex(FModels[tab]->index(row, 0), QItemSelectionModel::NoUpdate);
        }
        FTabs->setTabText(tab, QString("%1 (%2)").arg(tab == 0   ? ToQ(AppStrings::QueueTabWaiting)
                                                      : tab == 1 ? ToQ(AppStrings::QueueTabFailed)
                                                                 : ToQ(AppStrings::QueueTabDone))
                                   .arg(FModels[tab]->rowCount()));
    }
    // FTotals is empty until the first report, and again whenever a report carries no text.
    FHeading->setText(FTotals.empty() ? ToQ(AppStrings::QueueEmpty) : ToQ(FTotals));
    UpdateButtons();
}

// Runs on a change of selection or tab and after each refresh. Cancel and move to top apply to the
// qtQueue tab, retry to the other two, and remove to all three; each needs a selection.
void TQueuePane::UpdateButtons()
{
    const int tab = FTabs->currentIndex();
    const bool chosen = tab >= 0 && tab <= 2 && FViews[tab]->selectionModel()->hasSelection();
    FCancel->setEnabled(chosen && tab == qtQueue);
    FRetry->setEnabled(chosen && tab != qtQueue);
    FRemove->setEnabled(chosen);
    FMoveToTop->setEnabled(chosen && tab == qtQueue);
    const bool paused = FForm->Queue().Paused();
    // The caption names what a press will do, not the present state, and the accessible name is
    // taken from it so that both change together.
    FPause->setText(ToQ(paused ? AppStrings::QueueResume : AppStrings::QueuePause));
    FPause->setAccessibleName(FPause->text());
    // Depends on the whole queue, not on the selection or the tab shown.
    FCancelAll->setEnabled(FForm->Queue().HasWork());
}

} // namespace plovik::app
