/*
 * Builds a fixed-size window of text lines with one button and passes the button's click to the
 * controller, which is given this window as its view. OK and Esc take the same path, because the
 * shortcut clicks the button.
 */
#include "app/qt/AboutWindow.h"

#include <QShortcut>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/LocalPane.h"
#include "app/qt/QtText.h"

namespace plovik::app {

TAboutWindow::TAboutWindow(QWidget* AParent) : QWidget(AParent, Qt::Window), FController(this)
{
    setObjectName("Form2");
    setWindowTitle(ToQ(TForm2::Caption()));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // The client area of a 299 x 357 window with a caption and borders.
    setFixedSize(291, 323);
    move(192, 112);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(32, 16, 225, 241);
    ListBox1->setItemDelegate(new TListItemDelegate(13, ListBox1));
    for (const auto& line : TForm2::Lines())
        ListBox1->addItem(ToQ(line));

    Button1 = new QPushButton(ToQ(AppStrings::AboutOk), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(104, 272, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([&] { FController.Button1Click(); }); });
    // Esc closes it, as OK does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, Button1, &QPushButton::click);
    // Comes last, because the texts are attached by object name to children that must already
    // exist.
    DescribeAboutWindow(this);
}

void TAboutWindow::ShowWindow()
{
    // show() alone does not bring a window that is already open to the front, so it is raised and
    // activated too.
    show();
    raise();
    activateWindow();
}

void TAboutWindow::HideWindow() { close(); }

} // namespace plovik::app
