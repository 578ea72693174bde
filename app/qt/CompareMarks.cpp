/*
 * Paints the look of each comparison mark in code and hands out references into one table that
 * lasts as long as the program. MarkLook indexes that table by the mark's numeric value, so its
 * entries must stand in the order of the enum. Pixmaps need the application object, so the first
 * call must come after it has been created.
 */
#include "app/qt/CompareMarks.h"

#include <QPainter>
#include <QPixmap>

#include "app/controller/AppStrings.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

// A small badge: a filled square of AColour with ASymbol in white.
QIcon Badge(const QColor& AColour, const QString& ASymbol)
{
    // QIcon shrinks this pixmap to the size a view asks for but does not enlarge it.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AColour);
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    QFont font = painter.font();
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, ASymbol);
    return QIcon(pixmap);
}

TMarkLook MakeLook(TCompareMark AMark)
{
    switch (AMark) {
    case cmOnlyHere:
        return {QColor(214, 234, 255), Badge(QColor(25, 95, 190), "+"), ToQ(AppStrings::MarkOnlyHere)};
    case cmKindDiffers:
        return {QColor(236, 222, 250), Badge(QColor(120, 60, 170), "?"), ToQ(AppStrings::MarkKindDiffers)};
    case cmSizeDiffers:
        return {QColor(255, 228, 200), Badge(QColor(200, 90, 0), QString::fromUtf8("\u2260")),
                ToQ(AppStrings::MarkSizeDiffers)};
    case cmNewer:
        return {QColor(215, 245, 215), Badge(QColor(30, 130, 50), QString::fromUtf8("\u2191")),
                ToQ(AppStrings::MarkNewer)};
    case cmOlder:
        return {QColor(255, 243, 200), Badge(QColor(150, 110, 0), QString::fromUtf8("\u2193")),
                ToQ(AppStrings::MarkOlder)};
    case cmSame:
        break;
    }
    // cmSame ends here: an invalid colour, a null icon and an empty tip.
    return {};
}

} // namespace

const TMarkLook& MarkLook(TCompareMark AMark)
{
    // Made once: the models ask for them with every row they draw.
    static const TMarkLook looks[] = {MakeLook(cmSame),        MakeLook(cmOnlyHere), MakeLook(cmKindDiffers),
                                      MakeLook(cmSizeDiffers), MakeLook(cmNewer),    MakeLook(cmOlder)};
    // A value past cmOlder gets the empty look instead of reading beyond the six entries.
    return looks[AMark <= cmOlder ? AMark : cmSame];
}

} // namespace plovik::app
