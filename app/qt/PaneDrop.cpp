#include "app/qt/PaneDrop.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "app/controller/AppStrings.h"
#include "app/controller/LocalFileSystem.h"
#include "app/controller/MainForm.h"
#include "app/qt/LocalPane.h"
#include "app/qt/PaneView.h"
#include "app/qt/QtText.h"

namespace plovik::app {

TPaneDrop::TPaneDrop(TmForm* AForm, TPaneView* ARemote, TPaneView* ALocalFiles, QListWidget* ALocalDirectories,
                     TLocalPane* ALocalPane, QObject* AParent)
    : QObject(AParent), FForm(AForm), FRemote(ARemote), FLocalFiles(ALocalFiles),
      FLocalDirectories(ALocalDirectories), FLocalPane(ALocalPane)
{
    FRemote->Model()->SetDragDirectory([this] { return FForm->RemoteDirectory(); });
    FLocalFiles->Model()->SetDragDirectory([this] { return FLocalPane->Directory(); });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FRemote), static_cast<QAbstractItemView*>(FLocalFiles),
                                    static_cast<QAbstractItemView*>(FLocalDirectories)}) {
        view->setDragEnabled(view != FLocalDirectories);
        view->setDefaultDropAction(Qt::CopyAction);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }
}

QMimeData* TPaneDrop::DirectoryDrag(int ARow) const
{
    const QListWidgetItem* item = FLocalDirectories->item(ARow);
    if (!item)
        return nullptr;
    const std::string path = FromBytes(item->data(TLocalPane::BytesRole).toByteArray());
    const std::string& shown = FLocalPane->Directory();
    if (path == "/" || path == shown || ParentDirectory(path) != shown)
        return nullptr;
    return TPaneModel::EntriesData(false, shown, {path.substr(path.find_last_of('/') + 1)});
}

bool TPaneDrop::TargetAt(QObject* AWatched, const QPoint& APosition, std::string& VInto) const
{
    VInto.clear();
    if (AWatched == FLocalDirectories->viewport()) {
        // The rows hold full paths: the path down to the directory shown, then its
        // subdirectories.
        const QListWidgetItem* item = FLocalDirectories->itemAt(APosition);
        if (!item)
            return true;
        const std::string path = FromBytes(item->data(TLocalPane::BytesRole).toByteArray());
        const std::string& shown = FLocalPane->Directory();
        if (path == shown)
            return true;
        if (path != "/" && ParentDirectory(path) == shown) {
            VInto = path.substr(path.find_last_of('/') + 1);
            return true;
        }
        if (path == ParentDirectory(shown)) {
            VInto = AppStrings::ParentEntry;
            return true;
        }
        return false;
    }
    // The local file list holds files only. A remote entry is taken as the folder
    // dropped on unless the listing says it is a file: a names-only listing does not
    // say, and the controller asks the server.
    if (AWatched != FRemote->viewport())
        return true;
    const QModelIndex index = FRemote->indexAt(APosition);
    if (index.isValid())
        VInto = FromBytes(index.data(TPaneModel::BytesRole).toByteArray());
    return true;
}

std::function<void()> TPaneDrop::Work(QObject* AWatched, const QMimeData* AData, const QPoint& APosition)
{
    const bool onRemote = AWatched == FRemote->viewport();
    std::string into;
    if (!TargetAt(AWatched, APosition, into))
        return {};
    bool fromRemote = false;
    std::string directory;
    std::vector<std::string> names;
    if (TPaneModel::DraggedEntries(AData, fromRemote, directory, names)) {
        // Within one pane only a drop on a folder means something: a move into it.
        if (fromRemote == onRemote && into.empty())
            return {};
        if (fromRemote == onRemote)
            return [=, this] { FForm->DropMove(onRemote, directory, names, into); };
        return [=, this] { FForm->DropCopy(fromRemote, directory, names, into); };
    }
    // From outside: URLs, onto the remote list only. Every one goes to the controller,
    // which refuses the whole drop when any is not a local file.
    if (!onRemote || !AData->hasUrls())
        return {};
    std::vector<std::string> urls;
    for (const QUrl& url : AData->urls())
        urls.push_back(FromBytes(url.toEncoded()));
    return [=, this] { FForm->DropUpload(urls, into); };
}

bool TPaneDrop::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove: {
        if (AWatched != FLocalDirectories->viewport())
            return false;
        // The directory list is a plain list of widget items: its subdirectories are
        // dragged from here, the list's own handling of the mouse left as it is.
        auto* event = static_cast<QMouseEvent*>(AEvent);
        if (AEvent->type() == QEvent::MouseButtonPress) {
            const QListWidgetItem* item = FLocalDirectories->itemAt(event->position().toPoint());
            FPressRow = event->button() == Qt::LeftButton && item ? FLocalDirectories->row(item) : -1;
            FPressAt = event->position().toPoint();
        } else if (FPressRow >= 0 && (event->buttons() & Qt::LeftButton) &&
                   (event->position().toPoint() - FPressAt).manhattanLength() >= QApplication::startDragDistance()) {
            const int row = FPressRow;
            FPressRow = -1;
            if (QMimeData* data = DirectoryDrag(row)) {
                auto* drag = new QDrag(FLocalDirectories);
                drag->setMimeData(data);
                drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
                return true;
            }
        }
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* event = static_cast<QDragMoveEvent*>(AEvent);
        if (Work(AWatched, event->mimeData(), event->position().toPoint())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* event = static_cast<QDropEvent*>(AEvent);
        if (std::function<void()> work = Work(AWatched, event->mimeData(), event->position().toPoint())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
            // The drag's own loop ends before the work (and its questions) begins.
            QTimer::singleShot(0, this, std::move(work));
        } else {
            event->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace plovik::app
