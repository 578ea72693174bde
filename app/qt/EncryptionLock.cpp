/*
 * Paints a padlock and a word into one picture for a label, and hides the label while there is no
 * connection. Show keeps the state and the fallback flag, then rebuilds everything from them, the
 * current font and the parent's palette. SetCompact relies on those kept values to redraw in the
 * other form.
 */
#include "app/qt/EncryptionLock.h"

#include <QPainterPath>

#include "app/controller/AppStrings.h"
#include "app/qt/PaintedIcon.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

// A padlock on the 16 x 16 canvas: the body, and the shackle closed or swung open.
QIcon LockPicture(bool AClosed, QColor ABody)
{
    return PaintedIcon([AClosed, ABody](QPainter& p) {
        QPen shackle(QColor(70, 70, 70), 1.8);
        p.setPen(shackle);
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        // Angles start at three o'clock and grow counter-clockwise: 180 is the top of the left
        // post at (4.5, 5), and a sweep of -180 goes over the top to (11.5, 5). The open shackle
        // stops 20 degrees earlier and has no right post.
        if (AClosed) {
            arc.moveTo(4.5, 8);
            arc.lineTo(4.5, 5);
            arc.arcTo(QRectF(4.5, 1.5, 7, 7), 180, -180);
            arc.lineTo(11.5, 8);
        } else {
            arc.moveTo(4.5, 8);
            arc.lineTo(4.5, 5);
            arc.arcTo(QRectF(4.5, 1.5, 7, 7), 180, -160);
        }
        p.drawPath(arc);
        // Painted after the shackle, so that the body, whose top is at 7.5, covers the post ends
        // at 8.
        p.setPen(QPen(ABody.darker(160), 1));
        p.setBrush(ABody);
        p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(ABody.darker(220));
        p.drawEllipse(QPointF(8, 10.5), 1.3, 1.3);
        p.drawRect(QRectF(7.4, 10.8, 1.2, 2.6));
    });
}

} // namespace

TEncryptionLock::TEncryptionLock(QWidget* AParent) : QLabel(AParent)
{
    setObjectName("EncryptionLock");
    Show(enOffline, false);
}

void TEncryptionLock::Show(TEncryption AState, bool AFellBack)
{
    FState = AState;
    FFellBack = AFellBack;
    const char* word = AppStrings::LockOffline;
    const char* tip = AppStrings::LockTipOffline;
    QColor body;
    bool closed = true;
    switch (AState) {
    case enOffline: break;
    case enEncrypted:
    case enEncryptedSsh:
        word = AppStrings::LockEncrypted;
        tip = AState == enEncryptedSsh ? AppStrings::LockTipEncryptedSsh : AppStrings::LockTipEncrypted;
        body = QColor(40, 150, 60);
        break;
    case enDataClear:
        word = AppStrings::LockDataClear;
        tip = AppStrings::LockTipDataClear;
        body = QColor(230, 160, 20);
        break;
    case enPlain:
        word = AppStrings::LockPlain;
        tip = AppStrings::LockTipPlain;
        body = QColor(200, 40, 30);
        closed = false;
        break;
    }
    // Set before the offline return, so that the tip of an earlier connection does not stay.
    setToolTip(ToQ(tip));
    if (AState == enOffline) {
        clear();
        hide();
        return;
    }
    const int height = fontMetrics().height();
    const QPixmap picture = LockPicture(closed, body).pixmap(QSize(height + 2, height + 2));
    // Starts from the parent's palette, not the label's own, or the red of an earlier refused TLS
    // would remain.
    QPalette palette = parentWidget() != nullptr ? parentWidget()->palette() : QPalette();
    if (AState == enPlain && AFellBack)
        palette.setColor(QPalette::WindowText, QColor(180, 0, 0));
    setPalette(palette);
    // A label shows a picture or a text: the lock and the word are drawn as one picture.
    const QString text = ToQ(word);
    // At a pixel ratio of 1, a lock 18 wide and a word 50 wide give 18 + 4 + 50 + 2 = 74.
    const int width = picture.width() + 4 + fontMetrics().horizontalAdvance(text) + 2;
    QPixmap both(QSize(width, std::max(picture.height(), height)) * devicePixelRatioF());
    both.setDevicePixelRatio(devicePixelRatioF());
    both.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter p(&both);
        p.drawPixmap(0, 0, picture);
        p.setFont(font());
        p.setPen(palette.color(QPalette::WindowText));
        p.drawText(QRect(picture.width() + 4, 0, width, both.height() / devicePixelRatioF()),
                   Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    setPixmap(FCompact ? picture : both);
    setAccessibleName(text);
    show();
}

void TEncryptionLock::SetCompact(bool ACompact)
{
    if (ACompact == FCompact)
        return;
    FCompact = ACompact;
    // While offline this only hides the label again; the new form shows with the next connection.
    Show(FState, FFellBack);
}

} // namespace plovik::app
