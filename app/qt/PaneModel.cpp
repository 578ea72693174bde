/*
 * Turns one shared listing into a table that can be sorted and filtered without changing the
 * listing: FRows holds the listing index behind each visible row. SetEntries ranks the names once
 * and then arranges the rows; a new filter or sort order goes through Rearrange, which reuses
 * those ranks and moves persistent indexes along with their entries. Comparison marks are found by
 * listing index and incomplete files by name, so neither depends on the order shown. Dragged
 * entries are packed into a MIME format of the model's own and read back by its static
 * counterpart.
 */
#include "app/qt/PaneModel.h"

#include <QColor>
#include <QDataStream>
#include <QIODevice>
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/controller/AppStrings.h"
#include "app/qt/CompareMarks.h"
#include "app/controller/TransferProgress.h"
#include "app/qt/Icons.h"
#include "app/qt/NameOrder.h"
#include "app/qt/QtText.h"
#include "platform/SysUtils.h"

namespace plovik::app {

namespace {

// The length is passed because a view need not end in a zero byte.
QString ViewToQ(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

QString TimeText(int64_t ATime)
{
    // A negative time gives an empty cell; 0 is still a time, the start of 1970 in UTC.
    if (ATime < 0)
        return QString();
    return QDateTime::fromSecsSinceEpoch(ATime).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

TPaneModel::TPaneModel(bool ARemote, QObject* AParent)
    : QAbstractTableModel(AParent), FRemote(ARemote), FEntries(std::make_shared<const TPaneListing>()),
      FFolderClosed(Picture(TPicture::FolderClosed)), FFolderOpen(Picture(TPicture::FolderOpen)),
      FBlank(Picture(TPicture::Blank)), FCancel(Picture(TPicture::Cancel))
{
}

void TPaneModel::SetEntries(std::shared_ptr<const TPaneListing> AEntries)
{
    beginResetModel();
    // Null becomes an empty listing, since the other methods dereference FEntries without a check.
    FEntries = AEntries != nullptr ? std::move(AEntries) : std::make_shared<const TPaneListing>();
    // Marks are positions in the old listing and would land on the wrong entries of the new one.
    // FIncomplete goes by name and stays.
    FMarks.clear();
    // Ranking comes before Arrange, which walks FByName and reads FNameRank in whatever column it
    // sorts.
    RankNames();
    Arrange();
    endResetModel();
}

bool TPaneModel::Pinned(size_t ASource) const
{
    // Only index 0 of a remote listing can be pinned. The test for an empty listing must come
    // before Name(0), because Arrange asks about index 0 even when there are no entries.
    return ASource == 0 && FRemote && !FEntries->empty() && FEntries->Name(0) == AppStrings::ParentEntry;
}

void TPaneModel::RankNames()
{
    // FByName leads from rank to entry and FNameRank from entry to rank. The names b, c, a give
    // FByName {2, 0, 1} and FNameRank {1, 2, 0}.
    FByName = NamesInLocaleOrder(*FEntries);
    FNameRank.assign(FByName.size(), 0);
    for (size_t i = 0; i < FByName.size(); ++i)
        FNameRank[FByName[i]] = static_cast<uint32_t>(i);
}

namespace {

// Dense ranks of a few distinct values (owners, permissions, types): entry i gets the
// place of AValue(i) among the distinct values in ALess's order.
template <class TValue, class TLess>
std::vector<uint32_t> DenseRanks(size_t ACount, const std::function<TValue(size_t)>& AValue, TLess ALess)
{
    // Values are numbered as they first appear, only the distinct ones are sorted, and the numbers
    // are then replaced by places. For "root", "adm", "root" the ids are 0, 1, 0, the sorted order
    // is adm, root, and the result is 1, 0, 1.
    std::unordered_map<TValue, uint32_t> ids;
    std::vector<TValue> distinct;
    std::vector<uint32_t> id(ACount);
    for (size_t i = 0; i < ACount; ++i) {
        // The id offered is the index the value will have in distinct if it is new; a repeated
        // value keeps its first id.
        const auto [it, added] = ids.try_emplace(AValue(i), static_cast<uint32_t>(distinct.size()));
        if (added)
            distinct.push_back(it->first);
        id[i] = it->second;
    }
    std::vector<uint32_t> byValue(distinct.size());
    std::iota(byValue.begin(), byValue.end(), 0u);
    std::sort(byValue.begin(), byValue.end(), [&](uint32_t A, uint32_t B) { return ALess(distinct[A], distinct[B]); });
    std::vector<uint32_t> rankOfId(distinct.size());
    for (size_t r = 0; r < byValue.size(); ++r)
        rankOfId[byValue[r]] = static_cast<uint32_t>(r);
    for (uint32_t& value : id)
        value = rankOfId[value];
    return id;
}

} // namespace

void TPaneModel::Arrange()
{
    const TPaneListing& entries = *FEntries;
    // Emptying FRowOf marks it as stale: RowOf rebuilds it once its size no longer matches the
    // listing.
    FRowOf.clear();
    FRows.clear();
    const bool filtered = !FFilter.isEmpty();
    // The pinned parent entry is kept out of filtering and sorting alike and is put back at the
    // end.
    const auto shown = [&](uint32_t AIndex) {
        return !Pinned(AIndex) && (!filtered || ViewToQ(entries.Name(AIndex)).contains(FFilter, Qt::CaseInsensitive));
    };
    // Ascending by the column, the name deciding between equals; descending is the
    // same order reversed. Directories come first either way. Each order is a sort of
    // plain numbers: the column's value (or its rank) and the name's rank.
    const auto sortBy = [&](auto AValue) {
        // Name ranks are all different, so two keys never compare equal and std::sort, though not
        // stable, has just one possible result.
        struct TKey {
            int64_t Value;
            uint32_t Name;
        };
        std::vector<TKey> keys;
        keys.reserve(entries.size());
        for (uint32_t i : FByName)
            if (shown(i))
                keys.push_back({static_cast<int64_t>(AValue(i)), FNameRank[i]});
        std::sort(keys.begin(), keys.end(),
                  [](const TKey& A, const TKey& B) { return A.Value != B.Value ? A.Value < B.Value : A.Name < B.Name; });
        // The extra place is for the parent row, so that inserting it later needs no new
        // allocation.
        FRows.reserve(keys.size() + 1);
        // The name's rank leads back to its entry through FByName, so the key need not carry the
        // index as well.
        for (const TKey& key : keys)
            FRows.push_back(FByName[key.Name]);
    };
    const size_t count = entries.size();
    switch (FSortColumn) {
    case pcSize: sortBy([&](uint32_t I) { return entries.Size(I); }); break;
    case pcTime: sortBy([&](uint32_t I) { return entries.ModifiedTime(I); }); break;
    case pcType: {
        // Kinds and extensions are few: their texts are made and compared once each.
        const std::vector<uint32_t> ranks = DenseRanks<QString>(
            count, [&](size_t I) { return TypeText(entries[I]); },
            [](const QString& A, const QString& B) { return QString::compare(A, B, Qt::CaseInsensitive) < 0; });
        sortBy([&](uint32_t I) { return ranks[I]; });
        break;
    }
    case pcPermissions:
    case pcOwner: {
        const bool owner = FSortColumn == pcOwner;
        const std::vector<uint32_t> ranks = DenseRanks<std::string_view>(
            count, [&](size_t I) { return owner ? entries.Owner(I) : entries.Permissions(I); },
            std::less<std::string_view>());
        sortBy([&](uint32_t I) { return ranks[I]; });
        break;
    }
    // FByName is already in name order, so this case only filters and needs no sort.
    default:
        FRows.reserve(count + 1);
        for (uint32_t i : FByName)
            if (shown(i))
                FRows.push_back(i);
        break;
    }
    // The partition has to be stable, or the order just made within directories and within files
    // would be lost.
    const auto files = std::stable_partition(FRows.begin(), FRows.end(),
                                             [&](uint32_t A) { return entries.IsDirectory(A); });
    // Each group is reversed on its own, which keeps directories on top: a, b, x.txt, y.txt
    // becomes b, a, y.txt, x.txt. Entries with equal values have their names reversed too.
    if (FSortOrder == Qt::DescendingOrder) {
        std::reverse(FRows.begin(), files);
        std::reverse(files, FRows.end());
    }
    // Inserted after the reversal, so the parent stays in the first row in both orders, and also
    // when the filter matches nothing.
    if (Pinned(0))
        FRows.insert(FRows.begin(), 0u);
}

void TPaneModel::Rearrange()
{
    // Selections and the current row follow their entries, as far as they stay shown.
    const QModelIndexList before = persistentIndexList();
    // Row numbers must be turned into listing indexes before Arrange, while FRows still describes
    // the old order.
    std::vector<int> sources;
    sources.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        sources.push_back(SourceRow(index.row()));
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    Arrange();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = RowOf(sources[static_cast<size_t>(i)]);
        // An entry the filter now hides gets an invalid index, which drops it from the persistent
        // indexes.
        after.push_back(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::optional<TPaneListing::TItem> TPaneModel::EntryAt(int ARow) const
{
    const int source = SourceRow(ARow);
    if (source < 0)
        return std::nullopt;
    return (*FEntries)[static_cast<size_t>(source)];
}

int TPaneModel::SourceRow(int ARow) const
{
    // Any row outside the table gives -1, including the row -1 of an invalid index, so callers may
    // pass a row on unchecked.
    return ARow < 0 || static_cast<size_t>(ARow) >= FRows.size() ? -1 : static_cast<int>(FRows[static_cast<size_t>(ARow)]);
}

int TPaneModel::RowOf(int ASource) const
{
    if (ASource < 0 || static_cast<size_t>(ASource) >= FEntries->size())
        return -1;
    // The reverse of FRows is built on the first call after an arrangement. It stores row + 1,
    // leaving 0 for hidden entries: with three entries and FRows {2, 0} it holds {2, 0, 1}, so
    // entry 2 is in row 0 and entry 1 gives -1.
    if (FRowOf.size() != FEntries->size()) {
        FRowOf.assign(FEntries->size(), 0);
        for (size_t row = 0; row < FRows.size(); ++row)
            FRowOf[FRows[row]] = static_cast<uint32_t>(row + 1);
    }
    return static_cast<int>(FRowOf[static_cast<size_t>(ASource)]) - 1;
}

std::vector<std::string> TPaneModel::ShownNames() const
{
    std::vector<std::string> names;
    names.reserve(FRows.size());
    // Names come in the order shown, the pinned parent entry included.
    for (uint32_t source : FRows)
        names.emplace_back(FEntries->Name(source));
    return names;
}

void TPaneModel::SetFilter(const QString& AText)
{
    if (AText == FFilter)
        return;
    FFilter = AText;
    Rearrange();
}

void TPaneModel::sort(int AColumn, Qt::SortOrder AOrder)
{
    // A column the pane does not have, -1 included, falls back to the name. For a local pane that
    // already begins at pcPermissions, its column count.
    if (AColumn < 0 || AColumn >= columnCount())
        AColumn = pcName;
    if (AColumn == FSortColumn && AOrder == FSortOrder)
        return;
    FSortColumn = AColumn;
    FSortOrder = AOrder;
    Rearrange();
}

void TPaneModel::SetComparisonMarks(std::vector<TCompareMark> AMarks)
{
    // One mark for each listing index, not for each row. SetEntries clears them, so they have to
    // be set after the listing they belong to.
    FMarks = std::move(AMarks);
    // With no rows index(0, 0) would be invalid, so nothing is announced. Otherwise the whole
    // table is, as a mark colours every column.
    if (!FRows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TPaneModel::SetIncomplete(const std::set<std::string>& ANames)
{
    FIncomplete = ANames;
    if (!FRows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int TPaneModel::rowCount(const QModelIndex& AParent) const
{
    // A flat table: a valid parent is a cell, and cells have no rows below them.
    return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TPaneModel::columnCount(const QModelIndex& AParent) const
{
    if (AParent.isValid())
        return 0;
    // pcPermissions serves as the number of columns before it, so a column added ahead of it in
    // the enumeration appears in local panes too.
    return FRemote ? pcCount : pcPermissions;
}

QString TPaneModel::TypeText(const TPaneListing::TItem& AEntry)
{
    switch (AEntry.Kind) {
    case sekDirectory: return ToQ(AppStrings::TypeDirectory);
    case sekLink: return ToQ(AppStrings::TypeLink);
    case sekOther: return ToQ(AppStrings::TypeOther);
    case sekFile: break;
    }
    // Only the part after the last dot counts: "a.tar.gz" has the extension GZ, while ".profile"
    // and "name." are plain files.
    const size_t dot = AEntry.Name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == AEntry.Name.size())
        return ToQ(AppStrings::TypeFile);
    const QString extension = ViewToQ(AEntry.Name.substr(dot + 1)).toUpper();
    return ToQ(Format(AppStrings::TypeFileWithExtension, {FromQ(extension)}));
}

QVariant TPaneModel::data(const QModelIndex& AIndex, int ARole) const
{
    const int source = SourceRow(AIndex.row());
    if (!AIndex.isValid() || source < 0)
        return QVariant();
    const TPaneListing::TItem entry = (*FEntries)[static_cast<size_t>(source)];
    const bool directory = IsPaneDirectory(entry);
    // FMarks may be empty or shorter than the listing; an entry without a mark counts as cmSame.
    const TCompareMark mark = static_cast<size_t>(source) < FMarks.size() ? FMarks[static_cast<size_t>(source)] : cmSame;
    // The set is tested for being empty first, because this runs for every cell and role a view
    // asks about and the lookup copies the name.
    const bool incomplete = !FRemote && !FIncomplete.empty() && FIncomplete.count(std::string(entry.Name)) != 0;
    switch (ARole) {
    case Qt::DisplayRole:
        switch (AIndex.column()) {
        case pcName: return ViewToQ(entry.Name);
        case pcSize: return directory || entry.Size < 0 ? QString() : ToQ(TTransferProgress::FormatBytes(entry.Size));
        case pcType: return Pinned(static_cast<size_t>(source)) ? QString() : TypeText(entry);
        case pcTime: return TimeText(entry.ModifiedTime);
        case pcPermissions: return ViewToQ(entry.Permissions);
        case pcOwner: return ViewToQ(entry.Owner);
        }
        return QVariant();
    case Qt::DecorationRole:
        if (AIndex.column() != pcName)
            return QVariant();
        // The order of these tests is the priority: the incomplete sign hides a comparison mark,
        // and a mark hides the folder picture. A local entry with neither has no icon.
        if (incomplete)
            return FCancel;
        if (mark != cmSame)
            return MarkLook(mark).Icon;
        if (!FRemote)
            return QVariant();
        return !directory ? FBlank : Pinned(static_cast<size_t>(source)) ? FFolderOpen : FFolderClosed;
    case Qt::ToolTipRole:
        if (incomplete)
            return ToQ(AppStrings::IncompleteFileTip);
        if (mark != cmSame)
            return MarkLook(mark).Tip;
        return QVariant();
    case Qt::AccessibleDescriptionRole:
        if (mark != cmSame)
            return MarkLook(mark).Tip;
        return QVariant();
    case Qt::BackgroundRole:
        if (mark != cmSame)
            return MarkLook(mark).Background;
        return QVariant();
    case Qt::ForegroundRole:
        // The incomplete colour wins here as well, so such a file with a mark has dark red text on
        // the mark's background.
        if (incomplete)
            return QColor(160, 0, 0);
        // Dark text on the mark's light colour, whatever the palette.
        if (mark != cmSame)
            return QColor(Qt::black);
        return QVariant();
    case Qt::FontRole:
        if (incomplete) {
            QFont font = FBaseFont;
            font.setItalic(true);
            return font;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        if (AIndex.column() == pcSize)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    // The name's own bytes, for work on the entry itself: the displayed text has been decoded as
    // UTF-8 and cannot give back bytes that were not valid.
    case BytesRole: return QByteArray(entry.Name.data(), static_cast<qsizetype>(entry.Name.size()));
    case DirectoryRole: return directory;
    // The listing index stays the same through sorting and filtering, until the next SetEntries; a
    // row number does not.
    case EntryRole: return source;
    case MarkRole: return static_cast<int>(mark);
    }
    return QVariant();
}

QVariant TPaneModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
    switch (ASection) {
    case pcName: return ToQ(AppStrings::ColumnName);
    case pcSize: return ToQ(AppStrings::ColumnSize);
    case pcType: return ToQ(AppStrings::ColumnType);
    case pcTime: return ToQ(AppStrings::ColumnTime);
    case pcPermissions: return ToQ(AppStrings::ColumnPermissions);
    case pcOwner: return ToQ(AppStrings::ColumnOwner);
    }
    return QVariant();
}

Qt::ItemFlags TPaneModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    const std::optional<TPaneListing::TItem> entry = EntryAt(AIndex.row());
    // Nothing can be dragged until a directory function is set, and the parent entry never can.
    if (FDragDirectory && entry && entry->Name != AppStrings::ParentEntry)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList TPaneModel::mimeTypes() const { return {EntriesMime}; }

QMimeData* TPaneModel::mimeData(const QModelIndexList& AIndexes) const
{
    if (!FDragDirectory)
        return nullptr;
    // A view passes one index per selected cell, so a row selected across four columns arrives
    // four times. The set leaves it once and puts the rows in the order shown.
    std::set<int> rows;
    for (const QModelIndex& index : AIndexes)
        rows.insert(index.row());
    std::vector<std::string> names;
    for (int row : rows)
        if (const auto entry = EntryAt(row); entry && entry->Name != AppStrings::ParentEntry)
            names.emplace_back(entry->Name);
    // The directory is asked for now, so the data names the one shown when the drag begins.
    return EntriesData(FRemote, FDragDirectory(), names);
}

QMimeData* TPaneModel::EntriesData(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames)
{
    // The layout is the side, the directory and then the names up to the end, with no count.
    // DraggedEntries must read in the same order. The result has no parent, so it belongs to the
    // caller until a drag takes it.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << ARemote << ToBytes(ADirectory);
    for (const std::string& name : ANames)
        out << ToBytes(name);
    auto* data = new QMimeData;
    data->setData(EntriesMime, bytes);
    return data;
}

bool TPaneModel::DraggedEntries(const QMimeData* AData, bool& VRemote, std::string& VDirectory,
                                std::vector<std::string>& VNames)
{
    if (!AData || !AData->hasFormat(EntriesMime))
        return false;
    QDataStream in(AData->data(EntriesMime));
    QByteArray directory;
    in >> VRemote >> directory;
    // The outputs may be filled even when the result is false, so they mean something only after
    // true.
    VDirectory = FromBytes(directory);
    VNames.clear();
    // A name cut short sets the stream's status, which ends the loop and makes the whole drag
    // refused, not just that name. Data with a directory but no names is refused as well.
    while (in.status() == QDataStream::Ok && !in.atEnd()) {
        QByteArray name;
        in >> name;
        if (in.status() == QDataStream::Ok)
            VNames.push_back(FromBytes(name));
    }
    return in.status() == QDataStream::Ok && !VNames.empty();
}

} // namespace plovik::app
