/*
 * Shows a pane's entries in a tree view used as a flat table, with a filter field laid out in a
 * strip under the rows. Text typed in the field goes to the model, which rearranges its rows,
 * while header clicks sort the model and are announced through sortChanged. View rows change with
 * sorting and filtering, so the selection methods translate them to entry indexes through the
 * model before handing them out. The strip depends on the field's visibility, so showing or hiding
 * the field must be followed by updateGeometries.
 */
#include "app/qt/PaneView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "app/controller/AppStrings.h"
#include "app/qt/LocalPane.h"
#include "app/qt/QtText.h"

namespace plovik::app {

// The model and the filter field are created before the body runs because the setup calls there
// can reach updateGeometries, which uses FFilter.
TPaneView::TPaneView(bool ARemote, int ARowHeight, QWidget* AParent)
    : QTreeView(AParent), FModel(new TPaneModel(ARemote, this)), FFilter(new QLineEdit(this))
{
    setModel(FModel);
    setItemDelegate(new TListItemDelegate(ARowHeight, this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several entries at once (Ctrl, Shift, Ctrl+A).
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideRight);
    FModel->SetBaseFont(font());
    header()->setSectionsMovable(false);
    header()->setSortIndicatorShown(true);
    // The indicator is set before sorting is enabled, since enabling it sorts at once by the
    // column the indicator shows. sortChanged is connected afterwards, so this initial setting is
    // not announced.
    header()->setSortIndicator(TPaneModel::pcName, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int AColumn, Qt::SortOrder AOrder) { emit sortChanged(AColumn, AOrder); });
    // One width per column in TColumn order, starting with 150 for the name. A new column needs a
    // width here, or the loop reads past the array.
    const int widths[] = {150, 70, 80, 110, 80, 70};
    for (int column = 0; column < FModel->columnCount(); ++column)
        header()->resizeSection(column, widths[column]);

    FFilter->setPlaceholderText(ToQ(AppStrings::FilterPlaceholder));
    FFilter->setAccessibleName(ToQ(AppStrings::FilterName));
    FFilter->setAccessibleDescription(ToQ(AppStrings::FilterDescription));
    FFilter->setClearButtonEnabled(true);
    FFilter->hide();
    FFilter->installEventFilter(this);
    connect(FFilter, &QLineEdit::textChanged, this, [this](const QString& AText) { FModel->SetFilter(AText); });
    SetDetails(false);
}

void TPaneView::SetDetails(bool AOn)
{
    FDetails = AOn;
    setHeaderHidden(!AOn);
    // Starts at 1, so the name column stays visible in both modes.
    for (int column = 1; column < FModel->columnCount(); ++column)
        setColumnHidden(column, !AOn);
    // The last column shown takes the rest of the width: the names alone, in a list.
    header()->setStretchLastSection(true);
}

void TPaneView::ShowFilter()
{
    FFilter->show();
    // Comes after show(), because the strip gets its height only when the field is visible.
    updateGeometries();
    FFilter->setFocus(Qt::ShortcutFocusReason);
    FFilter->selectAll();
}

void TPaneView::ClearFilter()
{
    // Read before hiding, which takes the focus away from the field. The rows get the focus only
    // if the field had it.
    const bool hadFocus = FFilter->hasFocus();
    // Clearing emits textChanged, and that is what lifts the filter from the model.
    FFilter->clear();
    FFilter->hide();
    updateGeometries();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

void TPaneView::updateGeometries()
{
    // The base class sets the margins for the header, so it runs first and the strip's bottom
    // margin is added to its result.
    QTreeView::updateGeometries();
    // The filter field takes a strip below the rows, inside the frame.
    const int height = FFilter->isVisible() ? FFilter->sizeHint().height() : 0;
    const QMargins margins = viewportMargins();
    if (margins.bottom() != height)
        setViewportMargins(margins.left(), margins.top(), margins.right(), height);
    if (height > 0) {
        const QRect rows = viewport()->geometry();
        // QRect::bottom() is the last row of pixels inside: a viewport at top 20 with height 100
        // has bottom 119, and the field starts at 120.
        FFilter->setGeometry(rows.left(), rows.bottom() + 1, rows.width(), height);
    }
}

bool TPaneView::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FFilter) {
        // The cast holds only for key events, so key() is called after the event type has been
        // checked.
        const auto key = [&] { return static_cast<QKeyEvent*>(AEvent)->key(); };
        // Esc in the field is the field's: it clears the filter instead of any command
        // of the window bound to the key.
        if (AEvent->type() == QEvent::ShortcutOverride && key() == Qt::Key_Escape) {
            // Accepting the override makes Qt send the key on as an ordinary KeyPress, which the
            // branch below handles.
            AEvent->accept();
            return true;
        }
        if (AEvent->type() == QEvent::KeyPress) {
            if (key() == Qt::Key_Escape) {
                ClearFilter();
                return true;
            }
            // Down, Enter: on to the rows the filter leaves.
            if (key() == Qt::Key_Down || key() == Qt::Key_Return || key() == Qt::Key_Enter) {
                setFocus(Qt::OtherFocusReason);
                // An existing current row is kept. Only when there is none does the first row
                // become current.
                if (!currentIndex().isValid() && FModel->rowCount() > 0)
                    setCurrentIndex(FModel->index(0, 0));
                return true;
            }
        }
    }
    return QTreeView::eventFilter(AWatched, AEvent);
}

std::vector<int> TPaneView::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // selectedRows promises no order, and callers such as ChosenEntry rely on the topmost row
    // coming first.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<int> TPaneView::SelectedEntries() const
{
    // The indexes follow the order of the rows on screen, so they need not be ascending.
    std::vector<int> entries;
    for (int row : SelectedRows())
        entries.push_back(FModel->SourceRow(row));
    return entries;
}

int TPaneView::ChosenEntry() const
{
    const QModelIndex current = currentIndex();
    // The current row can be unselected, for instance after Ctrl+click takes it out of the
    // selection. The topmost selected row then stands in, or -1 when nothing is selected.
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return FModel->SourceRow(current.row());
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : FModel->SourceRow(rows.front());
}

int TPaneView::EntryAt(const QPoint& APosition) const
{
    const QModelIndex index = indexAt(APosition);
    return index.isValid() ? FModel->SourceRow(index.row()) : -1;
}

void TPaneView::SelectEntry(int ASource)
{
    // An entry hidden by the filter is worth dropping the filter for. The row is looked up again
    // below because clearing it renumbers the rows; an index that still has no row just clears the
    // selection.
    if (ASource >= 0 && FModel->RowOf(ASource) < 0 && !FModel->Filter().isEmpty())
        ClearFilter();
    const int row = FModel->RowOf(ASource);
    if (row < 0) {
        clearSelection();
        return;
    }
    const QModelIndex index = FModel->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

} // namespace plovik::app
