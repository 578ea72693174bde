// How a mark of the directory comparison shows in a list: a background colour, an icon
// and a tip (never the colour alone).
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "app/controller/DirectoryCompare.h"

namespace plovik::app {

struct TMarkLook {
    // Invalid for cmSame: no mark.
    QColor Background;
    QIcon Icon;
    QString Tip;
};

const TMarkLook& MarkLook(TCompareMark AMark);

} // namespace plovik::app
