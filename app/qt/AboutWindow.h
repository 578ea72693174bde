// The about window: the program's name, version and notices, and OK.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "app/controller/AboutForm.h"

namespace plovik::app {

class TAboutWindow : public QWidget, public TForm2View {
    Q_OBJECT
public:
    explicit TAboutWindow(QWidget* AParent = nullptr);

    TForm2* Controller() { return &FController; }
    void ShowWindow() override;
    void HideWindow() override;

private:
    TForm2 FController;
    QListWidget* ListBox1;
    QPushButton* Button1;
};

} // namespace plovik::app
