/*
 * Wraps a drawing function in a QIconEngine and hands it to a QIcon. Both painting and pixmap
 * requests end in pixmap(), which scales the canvas to the requested pixels, runs the function and
 * lets the style grey a disabled icon. The engine caches nothing, so the function runs again at
 * each request.
 */
#include "app/qt/PaintedIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace plovik::app {

namespace {

constexpr int CanvasSize = 16;

class TPaintedIconEngine : public QIconEngine {
public:
    explicit TPaintedIconEngine(TIconPainter ADraw) : FDraw(std::move(ADraw)) {}

    void paint(QPainter* APainter, const QRect& ARect, QIcon::Mode AMode, QIcon::State AState) override
    {
        // Through a pixmap of the target's own pixel size, so that a disabled icon is
        // greyed the way the style greys every other.
        const qreal ratio = APainter->device() != nullptr ? APainter->device()->devicePixelRatioF() : 1.0;
        // The rectangle is in logical units: 16 x 16 at ratio 2 gives a 32 x 32 pixmap, which the
        // ratio set below maps back onto the same rectangle.
        QPixmap image = pixmap(ARect.size() * ratio, AMode, AState);
        image.setDevicePixelRatio(ratio);
        APainter->drawPixmap(ARect, image);
    }

    QPixmap pixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State) override
    {
        QPixmap image(ASize);
        // A new QPixmap has undefined content, so it is cleared first.
        image.fill(Qt::transparent);
        {
            // The block ends the painter before the image is passed on or returned.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(ASize.width() / qreal(CanvasSize), ASize.height() / qreal(CanvasSize));
            FDraw(p);
        }
        if (AMode == QIcon::Disabled && QApplication::style() != nullptr) {
            QStyleOption option;
            option.palette = QApplication::palette();
            return QApplication::style()->generatedIconPixmap(QIcon::Disabled, image, &option);
        }
        return image;
    }

    QSize actualSize(const QSize& ASize, QIcon::Mode, QIcon::State) override { return ASize; }
    QIconEngine* clone() const override { return new TPaintedIconEngine(FDraw); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(CanvasSize, CanvasSize)}; }

private:
    TIconPainter FDraw;
};

} // namespace

// The QIcon takes ownership of the engine.
QIcon PaintedIcon(TIconPainter ADraw) { return QIcon(new TPaintedIconEngine(std::move(ADraw))); }

} // namespace plovik::app
