// The order of a listing's names in the locale's collation, case ignored ("ł" after
// "l", before "m", in Polish), as QCollator orders them: each name's sort key is made
// once, on several threads for a big directory, into one block of bytes per thread, so
// that sorting compares bytes. Names the collation takes as equal keep the order of
// their bytes.
#pragma once

#include <QLocale>
#include <cstdint>
#include <vector>

#include "app/controller/PaneListing.h"

namespace plovik::app {

// The listing's indexes in the order of their names.
std::vector<uint32_t> NamesInLocaleOrder(const TPaneListing& AListing, const QLocale& ALocale = QLocale());

} // namespace plovik::app
