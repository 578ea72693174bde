// Drag and drop on the window's panes: the remote list and the local file list can be
// dragged from; a drop on the other pane queues a copy, a drop on a folder of the same
// pane moves into it (after a question), and local files dropped from the desktop's
// file manager (text/uri-list) onto the remote list are uploaded. The folder under
// the pointer is the target when there is one, else the directory shown.
#pragma once

#include <QListWidget>
#include <QMimeData>
#include <QObject>
#include <functional>
#include <string>

namespace plovik::app {

class TmForm;
class TPaneView;
class TLocalPane;

class TPaneDrop : public QObject {
    Q_OBJECT
public:
    TPaneDrop(TmForm* AForm, TPaneView* ARemote, TPaneView* ALocalFiles, QListWidget* ALocalDirectories,
              TLocalPane* ALocalPane, QObject* AParent);

    // The drag of the local directory list's row ARow: a subdirectory of the directory
    // shown; nullptr for the rows of the path above it.
    QMimeData* DirectoryDrag(int ARow) const;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // The folder under APosition of the viewport AWatched: a name of the directory
    // shown ("[..]": its parent); empty: the directory itself. False: no drop there.
    bool TargetAt(QObject* AWatched, const QPoint& APosition, std::string& VInto) const;
    // What a drop of AData on the viewport AWatched does; empty: it is not taken.
    std::function<void()> Work(QObject* AWatched, const class QMimeData* AData, const QPoint& APosition);

    TmForm* FForm;
    TPaneView* FRemote;
    TPaneView* FLocalFiles;
    QListWidget* FLocalDirectories;
    TLocalPane* FLocalPane;
    // Where a press on the directory list began, and its row (-1: none).
    QPoint FPressAt;
    int FPressRow = -1;
};

} // namespace plovik::app
