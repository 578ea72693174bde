#include "app/qt/AnchorLayout.h"

#include <QWidget>
#include <QWidgetItem>
#include <cmath>

namespace plovik::app {

TAnchorLayout::TAnchorLayout(QWidget* AParent, QSize ABaseSize, QSize AMinimumSize)
    : QLayout(AParent), FBaseSize(ABaseSize), FMinimumSize(AMinimumSize)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

TAnchorLayout::~TAnchorLayout()
{
    // Deletes the layout items only; a QWidgetItem does not own its widget, which belongs to its
    // parent.
    for (TEntry& entry : FEntries)
        delete entry.Item;
}

void TAnchorLayout::AddWidget(QWidget* AWidget, const QRect& ABaseBounds, const TEdges& AEdges)
{
    addChildWidget(AWidget);
    FEntries.push_back({new QWidgetItem(AWidget), ABaseBounds, AEdges});
    invalidate();
}

void TAnchorLayout::addItem(QLayoutItem* AItem)
{
    // An item without bounds of its own stays at the top left at its own size.
    FEntries.push_back({AItem, QRect(QPoint(0, 0), AItem->sizeHint()), TEdges()});
    invalidate();
}

QLayoutItem* TAnchorLayout::itemAt(int AIndex) const
{
    // Qt walks a layout by raising the index until it gets null, so an index past the end is a
    // normal call.
    return AIndex >= 0 && AIndex < count() ? FEntries[static_cast<size_t>(AIndex)].Item : nullptr;
}

QLayoutItem* TAnchorLayout::takeAt(int AIndex)
{
    if (AIndex < 0 || AIndex >= count())
        return nullptr;
    QLayoutItem* item = FEntries[static_cast<size_t>(AIndex)].Item;
    FEntries.erase(FEntries.begin() + AIndex);
    invalidate();
    return item;
}

int TAnchorLayout::count() const { return static_cast<int>(FEntries.size()); }

QSize TAnchorLayout::sizeHint() const { return FBaseSize; }

QSize TAnchorLayout::minimumSize() const { return FMinimumSize; }

QRect TAnchorLayout::BoundsIn(const QSize& ASize, const QRect& ABaseBounds, const TEdges& AEdges) const
{
    const double dw = ASize.width() - FBaseSize.width();
    const double dh = ASize.height() - FBaseSize.height();
    // Edges are rounded, not sizes, so that neighbours that share an edge keep sharing it.
    const int left = ABaseBounds.left() + static_cast<int>(std::lround(AEdges.Left * dw));
    const int top = ABaseBounds.top() + static_cast<int>(std::lround(AEdges.Top * dh));
    const int right = ABaseBounds.left() + ABaseBounds.width() + static_cast<int>(std::lround(AEdges.Right * dw));
    const int bottom = ABaseBounds.top() + ABaseBounds.height() + static_cast<int>(std::lround(AEdges.Bottom * dh));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void TAnchorLayout::setGeometry(const QRect& ARect)
{
    QLayout::setGeometry(ARect);
    for (const TEntry& entry : FEntries) {
        // BoundsIn counts from the area's own corner, so the result is shifted to where the area
        // lies.
        const QRect bounds = BoundsIn(ARect.size(), entry.Bounds, entry.Edges).translated(ARect.topLeft());
        // The anchors decide, not the widget's own size policy (a tool button would
        // otherwise keep its small size hint).
        if (QWidget* widget = entry.Item->widget())
            widget->setGeometry(bounds);
        else
            entry.Item->setGeometry(bounds);
    }
}

} // namespace plovik::app
