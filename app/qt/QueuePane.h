// The transfer queue pane: a heading with the totals, three tabs ("Kolejka", "Nieudane",
// "Zakończone") each a table over the queue's rows (one model per tab, no widget per
// row), the commands on the selection and on the whole queue. The rows are read again
// at most ten times a second, however fast the queue reports.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/controller/MainForm.h"

namespace plovik::app {

class TQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colDirection, colLocal, colRemote, colSize, colProgress, colState, colReason, colCount };
    // Set on the progress column: the bytes done of the size (-1: unknown), of a running row.
    static constexpr int ProgressRole = Qt::UserRole + 1;
    static constexpr int SizeRole = Qt::UserRole + 2;
    static constexpr int IdRole = Qt::UserRole + 3;

    TQueueModel(TTransferQueue* AQueue, TQueueTab ATab, QObject* AParent);
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

    // Reads the tab's rows again: the same rows repaint, other rows reset the model.
    // True when the rows changed.
    bool Refresh();
    int64_t IdAt(int ARow) const;
    int RowOf(int64_t AId) const;

private:
    TTransferQueue* FQueue;
    TQueueTab FTab;
    std::vector<int64_t> FIds;
};

// A bar in the progress column of a running row.
class TQueueProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

class TQueuePane : public QWidget {
    Q_OBJECT
public:
    TQueuePane(TmForm* AForm, QWidget* AParent);

    // The queue reported a change: the pane repaints within a tenth of a second.
    void Changed(const std::string& ATotals);
    // Repaints now (tests and screenshots).
    void RefreshNow();

    QTabWidget* Tabs() const { return FTabs; }
    QTableView* View(TQueueTab ATab) const { return FViews[ATab]; }
    TQueueModel* Model(TQueueTab ATab) const { return FModels[ATab]; }
    QLabel* Heading() const { return FHeading; }
    // The ids of the rows selected in the tab shown.
    std::vector<int64_t> SelectedIds() const;

private:
    QPushButton* AddButton(const char* AName, const char* ACaption, const char* ADescription);
    void UpdateButtons();

    TmForm* FForm;
    QLabel* FHeading;
    QTabWidget* FTabs;
    QTableView* FViews[3];
    TQueueModel* FModels[3];
    QPushButton *FCancel, *FRetry, *FRemove, *FMoveToTop, *FPause, *FCancelAll;
    QTimer FRepaint;
    std::string FTotals;
};

} // namespace plovik::app
