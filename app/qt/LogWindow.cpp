#include "app/qt/LogWindow.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/QtText.h"

namespace plovik::app {

TLogWindow::TLogWindow(int ALineLimit, QWidget* AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName("LogWindow");
    setWindowTitle(ToQ(AppStrings::LogCaption));
    FLines = new QPlainTextEdit(this);
    FLines->setObjectName("mLog");
    FLines->setReadOnly(true);
    FLines->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The oldest lines go first once the limit is reached.
    FLines->setMaximumBlockCount(ALineLimit);
    FLines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FLines);
    resize(640, 300);
    // Esc closes it, as it does a dialog.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::hide);
    DescribeLogWindow(this);
}

void TLogWindow::AppendLine(const std::string& ALine)
{
    // Follows the end only when the user has not scrolled back to read.
    QScrollBar* bar = FLines->verticalScrollBar();
    // Must be read before the append, which can raise the maximum: a bar at 40 of 40 would then
    // look scrolled back at 40 of 41.
    const bool atEnd = bar->value() == bar->maximum();
    FLines->appendPlainText(ToQ(ALine));
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TLogWindow::showEvent(QShowEvent* AEvent)
{
    QWidget::showEvent(AEvent);
    emit visibilityChanged(true);
}

void TLogWindow::hideEvent(QHideEvent* AEvent)
{
    QWidget::hideEvent(AEvent);
    emit visibilityChanged(false);
}

} // namespace plovik::app
