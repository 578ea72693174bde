/*
 * Paints the pictures with vector calls and wraps each in a QIcon. Picture gives PaintedIcon a
 * callback that switches on the requested TPicture and runs one drawing helper. The helpers work
 * in the coordinates of the 16 x 16 canvas, so a shape is placed without regard to the final pixel
 * size. The painter carries its pen and brush from one call to the next, so each helper chooses
 * its own before it draws. DrawPage is shared by the copy and log pictures.
 */
#include "app/qt/Icons.h"

#include "app/qt/PaintedIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace plovik::app {

namespace {

void DrawConnect(QPainter& p)
{
    // Two plug halves meeting, with a spark between them.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(70, 130, 200));
    p.drawRoundedRect(QRectF(1.5, 5.5, 5, 5), 1, 1);
    p.drawRoundedRect(QRectF(9.5, 5.5, 5, 5), 1, 1);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.drawLine(QPointF(0, 8), QPointF(1.5, 8));
    p.drawLine(QPointF(14.5, 8), QPointF(16, 8));
    // Three strokes that share their end points, (7, 8) and (9, 8), form one zigzag.
    p.setPen(QPen(QColor(230, 160, 0), 1.5));
    p.drawLine(QPointF(8, 3), QPointF(7, 8));
    p.drawLine(QPointF(7, 8), QPointF(9, 8));
    p.drawLine(QPointF(9, 8), QPointF(8, 13));
}

// Outlines a sheet 9 wide and 11 high with its top left corner at (x, y) and its top right corner
// cut by 3; the last two lines draw the fold. Its pen and brush stay set afterwards, so a caller
// that goes on drawing must choose its own again.
void DrawPage(QPainter& p, qreal x, qreal y, const QColor& fill)
{
    QPainterPath page;
    page.moveTo(x, y);
    page.lineTo(x + 6, y);
    page.lineTo(x + 9, y + 3);
    page.lineTo(x + 9, y + 11);
    page.lineTo(x, y + 11);
    page.closeSubpath();
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(fill);
    p.drawPath(page);
    p.drawLine(QPointF(x + 6, y), QPointF(x + 6, y + 3));
    p.drawLine(QPointF(x + 6, y + 3), QPointF(x + 9, y + 3));
}

void DrawCopy(QPainter& p)
{
    DrawPage(p, 1.5, 1.5, QColor(255, 255, 255));
    // Painted second so that it covers the first sheet where they overlap: the first reaches from
    // 1.5 to 10.5 across, this one starts at 5.5.
    DrawPage(p, 5.5, 4.5, QColor(255, 250, 210));
    p.setPen(QPen(QColor(30, 140, 40), 2));
    p.drawLine(QPointF(7.5, 10), QPointF(12, 10));
    p.drawLine(QPointF(10.5, 8), QPointF(12.5, 10));
    p.drawLine(QPointF(10.5, 12), QPointF(12.5, 10));
}

void DrawDelete(QPainter& p)
{
    p.setPen(QPen(QColor(200, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawAbout(QPainter& p)
{
    p.setPen(QPen(QColor(20, 60, 140), 1));
    p.setBrush(QColor(50, 110, 210));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(7, 3.5, 2, 2));
    p.drawRect(QRectF(7, 6.5, 2, 6));
}

void DrawFolder(QPainter& p, bool AOpen)
{
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 80));
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    // The front flap goes over the finished back and keeps the outline pen set above.
    if (AOpen) {
        p.setBrush(QColor(255, 225, 130));
        QPainterPath front;
        front.moveTo(1.5, 13.5);
        front.lineTo(4, 7.5);
        front.lineTo(15.5, 7.5);
        front.lineTo(13, 13.5);
        front.closeSubpath();
        p.drawPath(front);
    }
}

void DrawDrive(QPainter& p)
{
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(200, 200, 200));
    p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1, 1);
    // Without this the outline pen would also frame the small lamp.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 200, 40));
    p.drawRect(QRectF(11, 8, 2, 1.5));
}

void DrawCancel(QPainter& p)
{
    // A stop sign: a red octagon with a white bar.
    QPainterPath sign;
    // The octagon fills the square from 1 to 15; its straight sides run from a to b, which cuts
    // 3.5 off each corner (4.5 - 1 and 15 - 11.5).
    const qreal a = 4.5, b = 11.5;
    sign.moveTo(a, 1);
    sign.lineTo(b, 1);
    sign.lineTo(15, a);
    sign.lineTo(15, b);
    sign.lineTo(b, 15);
    sign.lineTo(a, 15);
    sign.lineTo(1, b);
    sign.lineTo(1, a);
    sign.closeSubpath();
    p.setPen(QPen(QColor(120, 10, 10), 1));
    p.setBrush(QColor(210, 40, 40));
    p.drawPath(sign);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 7, 8, 2));
}

void DrawLog(QPainter& p)
{
    DrawPage(p, 3.5, 2.5, QColor(255, 255, 255));
    p.setPen(QPen(QColor(90, 90, 160), 1));
    // The lines stay inside the sheet, which spans 3.5 to 12.5 across, and start below its fold,
    // which ends at 5.5.
    for (qreal y : {7.5, 9.5, 11.5})
        p.drawLine(QPointF(5, y), QPointF(11, y));
}

} // namespace

// The enumerator is captured by value because the callback can run after this function has
// returned.
QIcon Picture(TPicture APicture)
{
    // Drawn afresh at each size asked for, so that it is sharp at every scale.
    return PaintedIcon([APicture](QPainter& p) {
        switch (APicture) {
        case TPicture::Connect: DrawConnect(p); break;
        case TPicture::Copy: DrawCopy(p); break;
        case TPicture::Delete: DrawDelete(p); break;
        case TPicture::About: DrawAbout(p); break;
        case TPicture::FolderClosed: DrawFolder(p, false); break;
        case TPicture::FolderOpen: DrawFolder(p, true); break;
        case TPicture::Drive: DrawDrive(p); break;
        case TPicture::Cancel: DrawCancel(p); break;
        case TPicture::Log: DrawLog(p); break;
        case TPicture::Blank: break;
        }
    });
}

} // namespace plovik::app
