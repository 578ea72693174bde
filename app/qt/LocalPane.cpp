/*
 * Keeps a drive box, a directory list and a file list showing one open directory, FDirectory.
 * SetDrive and OpenDirectoryEntry both go through SetDirectory, which enters the directory,
 * refills the lists and only then emits its signals; the reread methods refill without moving.
 * FCurrentRow is the row of the open directory, with its ancestors above and its subdirectories
 * below. FDirectoryChosen says whether the directory list was used last, which ChosenDirectory
 * depends on.
 */
#include "app/qt/LocalPane.h"

#include <QEvent>
#include <QKeyEvent>
#include <QCollator>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <memory>

#include "app/controller/AppStrings.h"
#include "app/controller/LocalFileSystem.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/Icons.h"
#include "app/qt/PaneView.h"
#include "app/qt/QtText.h"
#include "platform/SysUtils.h"
#include "transfer/PathRules.h"

namespace plovik::app {

// ---- TListItemDelegate ----

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const
{
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    size.setHeight(FHeight);
    return size;
}

void TListItemDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const
{
    QStyleOptionViewItem option(AOption);
    // Each level indents by 8 pixels, so depth 3 starts 24 further right; an item without the role
    // gives 0.
    int depth = AIndex.data(DepthRole).toInt();
    option.rect.setLeft(option.rect.left() + depth * 8);
    QStyledItemDelegate::paint(APainter, option, AIndex);
}

// ---- The order of names ----

std::function<bool(const std::string&, const std::string&)> TLocalPane::NameOrder()
{
    auto collator = std::make_shared<QCollator>(QLocale());
    // "readme" and "README" can then compare equal, and the byte order puts "README" first,
    // whatever order they were read in.
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    return [collator](const std::string& A, const std::string& B) {
        const int order = collator->compare(ToQ(A), ToQ(B));
        // Names the collation takes as equal keep a fixed order.
        return order != 0 ? order < 0 : A < B;
    };
}

// ---- TLocalPane ----

TLocalPane::TLocalPane(QComboBox* ADrives, QListWidget* ADirList, TPaneView* AFileList, QObject* AParent)
    : QObject(AParent), FDrives(ADrives), FDirList(ADirList), FFileList(AFileList)
{
    FRoots = LocalRoots();
    for (const auto& root : FRoots)
        FDrives->addItem(Picture(TPicture::Drive), ToQ(root), ToBytes(root));

    // The pane opens on the process's working directory; the lists are filled before the handlers
    // below are connected, so no signal goes out yet.
    FDirectory = LocalWorkingDirectory();
    FDrive = RootOf(FRoots, FDirectory);
    FillDirList();
    FillFileList();
    ShowDrive();

    connect(FDrives, QOverload<int>::of(&QComboBox::activated), this, [this](int AIndex) {
        RunHandler([&] {
            emit paneClicked();
            SetDrive(FromBytes(FDrives->itemData(AIndex).toByteArray()));
        });
    });
    // Pressing the row that is already current does not fire currentRowChanged, so the choice is
    // recorded here too.
    connect(FDirList, &QListWidget::itemPressed, this, [this] {
        RunHandler([&] {
            FDirectoryChosen = true;
            emit paneClicked();
        });
    });
    // What is highlighted is what a command takes: a subdirectory chosen in the
    // directory list clears the files' selection, and files chosen in the file list
    // put the directory list back on the open directory.
    connect(FDirList, &QListWidget::currentRowChanged, this, [this](int ARow) {
        FDirectoryChosen = true;
        // Rows up to FCurrentRow are the path to the open directory; moving onto them leaves the
        // files' selection alone.
        if (ARow > FCurrentRow && FFileList->selectionModel()->hasSelection()) {
            {
                const QSignalBlocker blocker(FFileList);
                FFileList->clearSelection();
            }
            RunHandler([&] { emit fileListChanged(); });
        }
    });
    connect(FDirList, &QListWidget::itemActivated, this, [this](QListWidgetItem* AItem) {
        RunHandler([&] { OpenDirectoryEntry(FDirList->row(AItem)); });
    });
    connect(FFileList, &QAbstractItemView::pressed, this, [this] {
        RunHandler([&] {
            FDirectoryChosen = false;
            emit paneClicked();
        });
    });
    connect(FFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (FFileList->selectionModel()->hasSelection() && FDirList->currentRow() != FCurrentRow) {
            // Without the blocker, the move back would run the currentRowChanged handler, which
            // marks a directory as chosen.
            const QSignalBlocker blocker(FDirList);
            FDirList->setCurrentRow(FCurrentRow);
        }
        RunHandler([&] {
            FDirectoryChosen = false;
            emit paneClicked();
            emit fileListChanged();
        });
    });
    FDrives->installEventFilter(this);
}

bool TLocalPane::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // activated comes only once an entry is picked, so the press itself already reports the click.
    // The event still goes on to the box.
    if (AWatched == FDrives && AEvent->type() == QEvent::MouseButtonPress && FDrives->isEnabled())
        RunHandler([&] { emit paneClicked(); });
    return QObject::eventFilter(AWatched, AEvent);
}

int TLocalPane::FileIndex() const
{
    std::vector<int> rows = FileIndexes();
    // With several files selected this is the first that SelectedRows lists; -1 means none.
    return rows.empty() ? -1 : rows.front();
}

std::vector<int> TLocalPane::FileIndexes() const { return FFileList->SelectedRows(); }

std::vector<std::string> TLocalPane::Files() const { return FFileList->Model()->ShownNames(); }

std::string TLocalPane::ChosenDirectory() const
{
    const int row = FDirList->currentRow();
    // Only a selected subdirectory counts. With /srv/data open, the path takes rows 0 to 2, so
    // "in" at row 3 gives "in", while row 2 or above gives an empty string.
    if (!FDirectoryChosen || row <= FCurrentRow || FDirList->item(row) == nullptr || !FDirList->item(row)->isSelected())
        return std::string();
    const std::string path = FromBytes(FDirList->item(row)->data(BytesRole).toByteArray());
    return path.substr(path.find_last_of('/') + 1);
}

void TLocalPane::SetDirectory(const std::string& ADirectory)
{
    // Entered first: if this throws, the fields and lists still show the old directory.
    EnterLocalDirectory(ADirectory);
    // Read back after entering rather than copied from ADirectory, so the pane holds the path the
    // system reports.
    FDirectory = LocalWorkingDirectory();
    FDrive = RootOf(FRoots, FDirectory);
    FLastDirectory[FDrive] = FDirectory;
    ShowDrive();
    FillDirList();
    FillFileList();
    // Emitted last, so that listeners find the fields and both lists already up to date.
    emit fileListChanged();
    emit directoryChanged();
}

void TLocalPane::SetDrive(const std::string& ARoot)
{
    auto last = FLastDirectory.find(ARoot);
    // Returns to the directory last open on this drive, or to its root if that directory is gone
    // or none was visited.
    std::string target = last != FLastDirectory.end() && DirectoryExists(last->second) ? last->second : ARoot;
    SetDirectory(target);
    // SetDirectory has set FDrive from the path; the root that was picked wins, even where RootOf
    // names another.
    FDrive = ARoot;
    ShowDrive();
    emit driveChanged();
}

void TLocalPane::RereadFiles()
{
    // The working directory belongs to the whole process, so it is put back to this pane's before
    // reading.
    EnterLocalDirectory(FDirectory);
    FillFileList();
    emit fileListChanged();
}

void TLocalPane::RereadAll()
{
    EnterLocalDirectory(FDirectory);
    FillDirList();
    FillFileList();
    emit fileListChanged();
}

void TLocalPane::OpenDirectoryEntry(int ARow)
{
    QListWidgetItem* item = FDirList->item(ARow);
    if (item == nullptr)
        return;
    emit paneClicked();
    // The path is copied into a string first, because the refill deletes the item it came from.
    SetDirectory(FromBytes(item->data(BytesRole).toByteArray()));
}

void TLocalPane::SetEnabled(bool AEnabled)
{
    FDrives->setEnabled(AEnabled);
    FDirList->setEnabled(AEnabled);
    FFileList->setEnabled(AEnabled);
}

void TLocalPane::MarkIncomplete(const std::string& APath, bool AIncomplete)
{
    // Full paths are kept, so a mark survives leaving the directory and shows again on return.
    if (AIncomplete)
        FIncomplete.insert(APath);
    else
        FIncomplete.erase(APath);
    ShowIncomplete();
}

bool TLocalPane::Incomplete(const std::string& AName) const { return FIncomplete.count(JoinPath(FDirectory, AName)) != 0; }

void TLocalPane::ShowIncomplete()
{
    // The stop sign, dark red italics and a tip on the files of this directory that are
    // only a part.
    std::set<std::string> names;
    for (const std::string& path : FIncomplete)
        if (ParentDirectory(path) == FDirectory)
            names.insert(path.substr(path.find_last_of('/') + 1));
    FFileList->Model()->SetIncomplete(names);
}

void TLocalPane::ShowDrive()
{
    // A root that is not in the box gives -1, which leaves the box with no entry chosen.
    int index = FDrives->findData(ToBytes(FDrive));
    const QSignalBlocker blocker(FDrives);
    FDrives->setCurrentIndex(index);
}

void TLocalPane::FillDirList()
{
    // Clearing and refilling would otherwise fire currentRowChanged and drop the files' selection.
    const QSignalBlocker blocker(FDirList);
    FDirList->clear();
    // The path from the root down to the open directory.
    int depth = 0;
    for (const auto& p : PathFromRoot(FDirectory)) {
        // The root needs its own case, since the part after its last slash is empty; "/srv/data"
        // gives "data".
        std::string name = p == "/" ? "/" : p.substr(p.find_last_of('/') + 1);
        auto* item = new QListWidgetItem(Picture(TPicture::FolderOpen), ToQ(name));
        // The path's bytes travel with the item, because a file name need not be valid text and
        // the caption might not convert back.
        item->setData(BytesRole, ToBytes(p));
        item->setData(TListItemDelegate::DepthRole, depth++);
        FDirList->addItem(item);
    }
    int current = FDirList->count() - 1;
    FCurrentRow = current;
    FDirectoryChosen = false;
    for (const auto& name : ListLocalNames(FDirectory, true, NameOrder())) {
        auto* item = new QListWidgetItem(Picture(TPicture::FolderClosed), ToQ(name));
        item->setData(BytesRole, ToBytes(JoinPath(FDirectory, name)));
        // depth already stands one past the open directory, so all subdirectories share the next
        // indent.
        item->setData(TListItemDelegate::DepthRole, depth);
        FDirList->addItem(item);
    }
    FDirList->setCurrentRow(current);
    FDirectoryChosen = false;
}

void TLocalPane::FillFileList()
{
    // Keeps the refill from running the selectionChanged handler; SetDirectory and the reread
    // methods emit fileListChanged themselves, once.
    const QSignalBlocker blocker(FFileList->selectionModel());
    FFileList->Model()->SetEntries(std::make_shared<const TPaneListing>(TPaneListing::Of(ListLocalEntries(FDirectory, false))));
    // The marks are worked out again for the new entries, as FDirectory may have changed.
    ShowIncomplete();
    FFileList->setCurrentIndex(QModelIndex());
}

} // namespace plovik::app
