// The local pane: a selector of file-system roots, a classic directory list (the path
// from the root down to the open directory, then its subdirectories) and the list of
// the files in that directory. The pane keeps the process's working directory equal
// to the directory it shows.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QObject>
#include <QStyledItemDelegate>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace plovik::app {

// Draws list entries at a fixed height, indented by the depth held in DepthRole.
class TListItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int DepthRole = Qt::UserRole + 1;
    TListItemDelegate(int AHeight, QObject* AParent) : QStyledItemDelegate(AParent), FHeight(AHeight) {}
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;

private:
    int FHeight;
};

class TPaneView;

class TLocalPane : public QObject {
    Q_OBJECT
public:
    // Holds the raw bytes of an entry's name or path.
    static constexpr int BytesRole = Qt::UserRole;

    TLocalPane(QComboBox* ADrives, QListWidget* ADirList, TPaneView* AFileList, QObject* AParent);

    // The order of names in the window's lists: the collation of the locale ("ł" after
    // "l", before "m", in Polish).
    static std::function<bool(const std::string&, const std::string&)> NameOrder();

    const std::string& Directory() const { return FDirectory; }
    std::string Drive() const { return FDrive; }
    const std::vector<std::string>& Roots() const { return FRoots; }
    // The files the list shows, in its order.
    std::vector<std::string> Files() const;
    // The first selected file (in the list's order), -1 when none.
    int FileIndex() const;
    // The selected files, in the list's order.
    std::vector<int> FileIndexes() const;
    // The subdirectory chosen in the directory list when the user chose it after any
    // file; empty when the choice is files (or a directory on the path above).
    std::string ChosenDirectory() const;

    // Opens a directory: it becomes the working directory, the directory list and the
    // file list follow; fileListChanged and then directoryChanged are emitted.
    void SetDirectory(const std::string& ADirectory);
    // Opens the directory last open on a root, then emits driveChanged.
    void SetDrive(const std::string& ARoot);
    // Reads the file list again, with nothing selected; emits fileListChanged.
    void RereadFiles();
    // Reads the directory list and the file list again (after a change on disk).
    void RereadAll();
    // Opens the directory of an entry of the directory list.
    void OpenDirectoryEntry(int ARow);
    void SetEnabled(bool AEnabled);
    // Marks the file APath (a full path) as incomplete in the file list, or unmarks it;
    // the mark stays while the program runs.
    void MarkIncomplete(const std::string& APath, bool AIncomplete);
    bool Incomplete(const std::string& AName) const;

signals:
    void fileListChanged();
    void directoryChanged();
    void driveChanged();
    // A click or a selection change by the user in one of the three controls.
    void paneClicked();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void FillDirList();
    void FillFileList();
    // Hands the incomplete files of the shown directory to the file list's model.
    void ShowIncomplete();
    void ShowDrive();

    QComboBox* FDrives;
    QListWidget* FDirList;
    TPaneView* FFileList;
    std::vector<std::string> FRoots;
    std::map<std::string, std::string> FLastDirectory;
    std::string FDirectory;
    std::string FDrive;
    // Full paths of files whose download was cut short.
    std::set<std::string> FIncomplete;
    // The row of FDirList that opens FDirectory; the rows after it are subdirectories.
    int FCurrentRow = -1;
    // The user chose in the directory list after the file list.
    bool FDirectoryChosen = false;
};

} // namespace plovik::app
