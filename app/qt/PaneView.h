// The view of one pane's list over its TPaneModel: names only ("Lista", no header) or
// the details with a header to sort by ("Szczegóły"); rows of one height, so that a
// directory of a million entries scrolls as one of ten. A filter field shows at the
// bottom of the list (ShowFilter, Ctrl+F in the window) and Esc clears it.
#pragma once

#include <QLineEdit>
#include <QTreeView>
#include <vector>

#include "app/qt/PaneModel.h"

namespace plovik::app {

class TPaneView : public QTreeView {
    Q_OBJECT
public:
    // ARemote: the remote pane's columns. ARowHeight: the height of every row.
    TPaneView(bool ARemote, int ARowHeight, QWidget* AParent);

    TPaneModel* Model() const { return FModel; }

    // On: every column with its header; off: the names alone.
    void SetDetails(bool AOn);
    bool Details() const { return FDetails; }

    // Shows the filter field with the focus in it.
    void ShowFilter();
    // Empties the filter field and hides it; every name is shown again.
    void ClearFilter();
    QLineEdit* FilterField() const { return FFilter; }

    // The selected rows, in the list's order.
    std::vector<int> SelectedRows() const;
    // The entries (the controller's indexes) of the selected rows, in the list's order.
    std::vector<int> SelectedEntries() const;
    // The entry of the current row when it is selected, else the first selected one;
    // -1 when nothing is selected.
    int ChosenEntry() const;
    // The entry under APosition (viewport coordinates, as a context menu event gives
    // them); -1 when there is none.
    int EntryAt(const QPoint& APosition) const;
    // Makes entry ASource the current and only selected row, scrolled into view; an
    // entry the filter hides clears the filter first.
    void SelectEntry(int ASource);

signals:
    // The user chose another sort column or direction.
    void sortChanged(int AColumn, Qt::SortOrder AOrder);

protected:
    void updateGeometries() override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TPaneModel* FModel;
    QLineEdit* FFilter;
    bool FDetails = false;
};

} // namespace plovik::app
