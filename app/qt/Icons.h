// The pictures of the tool bar and the local pane, drawn at 16 x 16.
#pragma once

#include <QIcon>

namespace plovik::app {

enum class TPicture { Connect, Copy, Delete, About, FolderClosed, FolderOpen, Drive, Cancel, Log };

QIcon Picture(TPicture APicture);

} // namespace plovik::app
