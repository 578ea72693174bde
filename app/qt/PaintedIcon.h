// An icon drawn by a function on a 16 x 16 canvas and painted afresh at every size and
// device pixel ratio it is asked for, so that it stays sharp at any scale.
#pragma once

#include <QIcon>
#include <QPainter>
#include <functional>

namespace plovik::app {

using TIconPainter = std::function<void(QPainter& APainter)>;

QIcon PaintedIcon(TIconPainter ADraw);

} // namespace plovik::app
