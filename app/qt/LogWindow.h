// The message log's window: every command sent and reply received on the control
// connection, with the status texts and failures, time-stamped; the last lines only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <string>

namespace plovik::app {

class TLogWindow : public QWidget {
    Q_OBJECT
public:
    TLogWindow(int ALineLimit, QWidget* AParent = nullptr);

    void AppendLine(const std::string& ALine);
    QPlainTextEdit* Lines() const { return FLines; }

signals:
    // Shown or hidden, by the menu item or its own close box.
    void visibilityChanged(bool AVisible);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    QPlainTextEdit* FLines;
};

} // namespace plovik::app
