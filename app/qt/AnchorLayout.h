// A layout that starts every widget at its own bounds and, when the area it lays out is
// larger or smaller than its own size, moves each edge of a widget by a share of the
// difference: 0 keeps the edge where it was put, 1 moves it by the whole
// difference, 0.5 by half (two panes side by side share the extra width).
#pragma once

#include <QLayout>
#include <QRect>
#include <QSize>
#include <vector>

namespace plovik::app {

class TAnchorLayout : public QLayout {
public:
    // Shares of the extra width (left, right) and of the extra height (top, bottom).
    struct TEdges {
        double Left = 0;
        double Top = 0;
        double Right = 0;
        double Bottom = 0;
    };

    // ABaseSize: the area's own size, the one the bounds are given for; AMinimumSize: the
    // smallest it may get.
    TAnchorLayout(QWidget* AParent, QSize ABaseSize, QSize AMinimumSize);
    ~TAnchorLayout() override;

    void AddWidget(QWidget* AWidget, const QRect& ABaseBounds, const TEdges& AEdges);
    // Where AWidget goes in an area of ASize.
    QRect BoundsIn(const QSize& ASize, const QRect& ABaseBounds, const TEdges& AEdges) const;

    void addItem(QLayoutItem* AItem) override;
    QLayoutItem* itemAt(int AIndex) const override;
    QLayoutItem* takeAt(int AIndex) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& ARect) override;

private:
    struct TEntry {
        QLayoutItem* Item;
        QRect Bounds;
        TEdges Edges;
    };
    std::vector<TEntry> FEntries;
    QSize FBaseSize;
    QSize FMinimumSize;
};

} // namespace plovik::app
