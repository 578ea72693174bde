// The model of one pane's list: the directory's entries (shared with the controller,
// never copied per row), shown through an order of rows of its own: "[..]" first, then
// the directories, then the files, each sorted by the chosen column, and only the
// names the filter lets through. Rows of the view and indexes of the entries (the
// controller's indexes) are told apart: SourceRow and RowOf map between them.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QMimeData>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/controller/DirectoryCompare.h"
#include "app/controller/PaneEntries.h"
#include "app/controller/PaneListing.h"

namespace plovik::app {


class TPaneModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { pcName, pcSize, pcType, pcTime, pcPermissions, pcOwner, pcCount };
    // The raw bytes of the entry's name.
    static constexpr int BytesRole = Qt::UserRole;
    // True on directories (and "[..]").
    static constexpr int DirectoryRole = Qt::UserRole + 2;
    // The entry's index (SourceRow of the row).
    static constexpr int EntryRole = Qt::UserRole + 3;
    // The entry's TCompareMark (the directory comparison's), shown with a colour, an
    // icon and a tip.
    static constexpr int MarkRole = Qt::UserRole + 4;

    // ARemote: the remote pane's columns (with permissions and owner), its entries
    // with folder icons; else the local file list's.
    TPaneModel(bool ARemote, QObject* AParent);

    // Replaces the entries; the sort and the filter stay and apply to them.
    void SetEntries(std::shared_ptr<const TPaneListing> AEntries);
    const TPaneListing& Entries() const { return *FEntries; }
    // The entry of a row (none: no such row).
    std::optional<TPaneListing::TItem> EntryAt(int ARow) const;
    // The entry's index of a row, and the row of an entry's index (-1: none, or not
    // shown through the filter).
    int SourceRow(int ARow) const;
    int RowOf(int ASource) const;
    // The names of the rows, in their order.
    std::vector<std::string> ShownNames() const;

    // Only names that hold AText (case ignored); empty: every name. "[..]" stays.
    void SetFilter(const QString& AText);
    const QString& Filter() const { return FFilter; }

    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }

    // Marks per entry index (shorter: the rest unmarked; empty: none).
    void SetComparisonMarks(std::vector<TCompareMark> AMarks);
    // The local file list: files whose download was cut short, by name.
    void SetIncomplete(const std::set<std::string>& ANames);
    // The font the view draws with: incomplete files are its italic.
    void SetBaseFont(const QFont& AFont) { FBaseFont = AFont; }

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    // Selectable and enabled; the entries (not "[..]") can be dragged once
    // SetDragDirectory has been given.
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    // A drag carries the pane (remote or local), the directory shown (as ADirectory
    // tells it when the drag starts) and the raw names of the rows dragged.
    static constexpr const char* EntriesMime = "application/x-plovik-entries";
    void SetDragDirectory(std::function<std::string()> ADirectory) { FDragDirectory = std::move(ADirectory); }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& AIndexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // The data of a drag of ANames of ADirectory of one pane.
    static QMimeData* EntriesData(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames);
    // What a drag of entries carries; false when AData holds none.
    static bool DraggedEntries(const QMimeData* AData, bool& VRemote, std::string& VDirectory,
                               std::vector<std::string>& VNames);

    // The type column's text of an entry.
    static QString TypeText(const TPaneListing::TItem& AEntry);

private:
    // Ranks by name in the locale's collation (NamesInLocaleOrder), computed once per
    // listing.
    void RankNames();
    // FRows from the entries, the filter and the sort; no signals.
    void Arrange();
    // The rows have changed order or number: the views follow.
    void Rearrange();
    bool Pinned(size_t ASource) const;

    bool FRemote;
    std::shared_ptr<const TPaneListing> FEntries;
    std::vector<uint32_t> FNameRank;
    // The entries by name: FByName[FNameRank[i]] == i.
    std::vector<uint32_t> FByName;
    std::vector<uint32_t> FRows;
    // FRowOf[source] + 1: the row; 0: not shown. Built when first asked for.
    mutable std::vector<uint32_t> FRowOf;
    QString FFilter;
    int FSortColumn = pcName;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    std::vector<TCompareMark> FMarks;
    std::set<std::string> FIncomplete;
    QFont FBaseFont;
    std::function<std::string()> FDragDirectory;
    QIcon FFolderClosed, FFolderOpen, FBlank, FCancel;
};

} // namespace plovik::app
