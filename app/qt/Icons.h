// The pictures of the tool bar and the lists, drawn on a 16 x 16 canvas at any size.
#pragma once

#include <QIcon>

namespace plovik::app {

// Blank: nothing, where a list keeps its names in line.
enum class TPicture { Connect, Copy, Delete, About, FolderClosed, FolderOpen, Drive, Cancel, Log, Blank };

QIcon Picture(TPicture APicture);

} // namespace plovik::app
