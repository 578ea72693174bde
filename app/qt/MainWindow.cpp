/*
 * Builds the main window and stands between its widgets and the controller. Widget signals are
 * routed through RunHandler into TmForm methods, and the controller answers through the view
 * methods in the later part, which set captions, lists and progress or put a question to the user.
 * The constructor's order matters: the controls come first, then the log window and the
 * controller, and after them Wire, which needs all of these. Much of the shared state sits in the
 * widgets themselves; the checked one of aRemote and aLocal, for instance, says which pane is
 * active.
 */
#include "app/qt/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QWindow>
#include <QShortcut>
#include <QStyleOptionMenuItem>
#include <map>

#include "app/controller/AppStrings.h"
#include "app/controller/AboutForm.h"
#include "app/qt/AboutWindow.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/AnchorLayout.h"
#include "app/qt/AntiFreeze.h"
#include "app/qt/EncryptionLock.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/Icons.h"
#include "app/qt/KeyringPasswordStore.h"
#include "app/qt/LocalPane.h"
#include "app/qt/LogWindow.h"
#include "app/qt/NamePrompt.h"
#include "app/qt/PaneDrop.h"
#include "app/qt/PaneView.h"
#include "app/qt/PasswordPrompt.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"
#include "app/qt/ProxyDialog.h"
#include "app/qt/SiteManagerDialog.h"
#include "app/qt/TrustDialog.h"
#include "app/qt/ViewMenu.h"

namespace plovik::app {

namespace {

// The geometry given here is more than a first position: BuildLayout reads it back as the bounds
// from which the panel is anchored.
QFrame* MakePanel(QWidget* AParent, const char* AName, int ALeft, int ATop, int AWidth, int AHeight)
{
    auto* panel = new QFrame(AParent);
    panel->setObjectName(AName);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(ALeft, ATop, AWidth, AHeight);
    return panel;
}

// The label gets no name of its own. Its buddy link is what ties it to the field, and BuildLayout
// finds it by that link to move the two together.
QLineEdit* MakeLabeledEdit(QWidget* AParent, const char* AName, const char* ALabel, int ALeft)
{
    auto* label = new QLabel(ToQ(ALabel), AParent);
    label->setGeometry(ALeft, 8, 121, 13);
    auto* edit = new QLineEdit(AParent);
    edit->setObjectName(AName);
    edit->setGeometry(ALeft, 24, 121, 21);
    label->setBuddy(edit);
    return edit;
}

// A caption with its letter APosition marked as the mnemonic (-1: none); an "&" of
// the caption itself stays one.
QString WithMnemonic(QString ACaption, int APosition)
{
    // The doubling has to come before the marker goes in, or the marker would be doubled too and
    // drawn as a plain "&". "Save" with position 0 becomes "&Save"; a position at or past the end
    // leaves the caption unmarked.
    ACaption.replace('&', "&&");
    if (APosition >= 0 && APosition < ACaption.size())
        ACaption.insert(APosition, '&');
    return ACaption;
}

// The menu bar's headings underline their letter while their captions stay as they
// are: the letter is marked only in what the style is given to draw.
class TMenuBarMnemonicStyle : public QProxyStyle {
public:
    // A widget does not take ownership of a style set on it, so the style is made a child of its
    // owner and goes away with it.
    explicit TMenuBarMnemonicStyle(QObject* AOwner) : QProxyStyle() { setParent(AOwner); }
    // The key is the heading's caption exactly as the menu bar holds it. A heading whose title
    // changes afterwards is drawn without its letter until the position is set again for the new
    // text.
    void SetMnemonic(const QString& ACaption, int APosition) { FPositions[ACaption] = APosition; }

    void drawControl(ControlElement AElement, const QStyleOption* AOption, QPainter* APainter,
                     const QWidget* AWidget) const override
    {
        if (AElement == CE_MenuBarItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(AOption)) {
                // The lookup is by text because the style option carries no pointer to the menu.
                // Headings without an entry, and options of another type, fall through to the
                // ordinary drawing below.
                auto it = FPositions.find(item->text);
                if (it != FPositions.end()) {
                    // The option is const and belongs to the caller, so the marker goes into a
                    // copy. The menu's own title stays unmarked, also for whoever reads it.
                    QStyleOptionMenuItem marked(*item);
                    marked.text = WithMnemonic(item->text, it->second);
                    QProxyStyle::drawControl(AElement, &marked, APainter, AWidget);
                    return;
                }
            }
        QProxyStyle::drawControl(AElement, AOption, APainter, AWidget);
    }

private:
    std::map<QString, int> FPositions;
};

// A gap of 8 pixels with an etched line, between groups of tool-bar buttons.
QWidget* MakeSeparator(QWidget* AParent, const char* AName)
{
    auto* line = new QFrame(AParent);
    line->setObjectName(AName);
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    line->setFixedSize(8, 22);
    return line;
}

} // namespace

TMainWindow::TMainWindow(QWidget* AParent) : QMainWindow(AParent)
{
    setObjectName("mForm");
    setWindowTitle(ToQ(AppStrings::MainCaption));
    // The size is in pixels, like the bounds of the controls in BuildControls, so text and boxes
    // keep their proportion whatever the screen's resolution in dots per inch. The child widgets
    // inherit this font.
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);

    // The controls are children of this widget and not of the window, so their coordinates start
    // below the menu bar. The tool bar and the status bar are placed in it as well, outside the
    // areas QMainWindow keeps for its own.
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    setCentralWidget(client);
    BuildControls(client);
    BuildLayout(client);
    BuildMenu();
    BuildKeys();

    // Needed before the sites are loaded below, since a failure there goes to AppendLog, and
    // before Wire, which connects the window to its menu item.
    FLogWindow = new TLogWindow(TmForm::LogLineLimit, this);
    // Five seconds of looking for the window manager's frame, then the guess stands.
    FFrameWatch.setInterval(50);
    connect(&FFrameWatch, &QTimer::timeout, this, [this] {
        // At 50 ms a tick, 100 ticks make the five seconds. The hundredth stops the timer first,
        // and RefitOnceFramed returns at once when the timer is stopped, so the first 99 do the
        // looking.
        if (++FFrameWatchTicks >= 100)
            FFrameWatch.stop();
        RefitOnceFramed();
    });
    FKeepAliveTimer = new QTimer(this);
    FKeepAliveTimer->setObjectName("KeepAliveTimer");
    // One start gives one timeout; SetKeepAliveTimer has to be called again for the next.
    FKeepAliveTimer->setSingleShot(true);

    // The controller receives this window as its view. Wire calls it directly, to pass on the
    // details setting and to read the starting values of menu items, so it has to exist by then.
    FController = std::make_unique<TmForm>(this);
    new TPaneDrop(FController.get(), rList, lList, lDirList, FLocalPane, this);
    // Every wait of the connection lets the window run: in slices of 50 ms it paints,
    // answers and can stop the command or be closed.
    FAntiFreeze = std::make_unique<TIdAntiFreeze>();
    FAntiFreeze->SetIdleTimeOut(50);
    FAntiFreeze->SetSliceEveryWait(true);
    // This callback uses FController whenever a wait pumps messages, which is why the destructor
    // removes FAntiFreeze before the controller.
    FAntiFreeze->SetOnMessagesPumped([this](TObject*) { FController->MessagesPumped(); });
    // The progress bar's total for every download the server can size: one SIZE more
    // before each download.
    FController->SetUseServerSizes(true);
    // Wire copies the controller's settings into the check marks, so what is set on the controller
    // here has to be set before that call.
    FController->SetNameOrder(TLocalPane::NameOrder());
    // The remote list orders its entries itself, by the column the user chose.
    FController->SetSortedByView(true);
    Wire();
    BuildPaneTools();
    BuildQueue();
    DescribeMainWindow(this);
    // The local pane shows the working directory from the start, or the directory of
    // the last run.
    SetLocalCaption(FLocalPane->Directory());
    FController->SetSettingsStore(&FSettingsStore);
    // The saved sites, their passwords in the system keyring. A file that cannot be
    // read is said so when the site manager opens; it is left as it is.
    FSites = std::make_unique<TSiteBook>(SitesPath());
    // A failed load does not stop the start: the message goes to the log, the site book stays in
    // place, and OpenSiteManager reports its LoadError each time it opens the dialog.
    try {
        FSites->Load();
    } catch (const ESitesError& e) {
        AppendLog(std::string("! ") + e.what());
    }
    FPasswords = std::make_unique<TKeyringPasswordStore>();
    // The controller gets plain pointers while the ownership stays with this window. Both objects
    // have to outlive it, and they do, because the destructor resets the controller before the
    // members are destroyed.
    FController->SetSites(FSites.get(), FPasswords.get());
    // aLocal was checked before its group partner's toggled signal was connected, so the first
    // highlighting has to be asked for directly.
    MarkActivePane();

    // Last, because the size hint depends on the finished layout and menu.
    PlaceAtStart();
}

// The pump callback calls the controller, so the pump goes first. The controller then goes while
// the child widgets still exist, since Qt deletes children in the base class's destructor, and
// while calls to the view still reach this class.
TMainWindow::~TMainWindow()
{
    FAntiFreeze.reset();
    FController.reset();
}

// Gives each control its bounds in pixels for the unstretched window: 539 wide, with the status
// bar ending at 482 + 19 = 501. The remote column spans 0 to 281 and the local one starts at 280,
// so neighbouring borders share a pixel. BuildLayout, BuildKeys and BuildMenu use the widgets made
// here and have to run later.
void TMainWindow::BuildControls(QWidget* AClient)
{
    ToolBar1 = new QToolBar(AClient);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setGeometry(0, 0, 539, 29);
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto addButton = [this](const char* AName, TPicture APicture, const char* ATip) {
        QAction* action = ToolBar1->addAction(Picture(APicture), ToQ(ATip));
        action->setObjectName(AName);
        // The action and the button the tool bar made for it carry the same name, so a search by
        // name finds either, depending on the type asked for.
        if (QWidget* button = ToolBar1->widgetForAction(action))
            button->setObjectName(AName);
        return action;
    };
    ToolBar1->addWidget(MakeSeparator(ToolBar1, "ToolButton1"));
    ToolButton2 = addButton("ToolButton2", TPicture::Connect, AppStrings::TipConnect);
    ToolBar1->addWidget(MakeSeparator(ToolBar1, "ToolButton3"));
    ToolButton4 = addButton("ToolButton4", TPicture::Copy, AppStrings::TipCopy);
    ToolButton5 = addButton("ToolButton5", TPicture::Delete, AppStrings::TipDelete);
    ToolButton8 = addButton("ToolButton8", TPicture::Cancel, AppStrings::TipCancel);
    // Off until a command runs; SetCancelEnabled switches it together with its menu item.
    ToolButton8->setEnabled(false);
    ToolBar1->addWidget(MakeSeparator(ToolBar1, "ToolButton6"));
    ToolButton7 = addButton("ToolButton7", TPicture::About, AppStrings::TipAbout);

    Panel1 = MakePanel(AClient, "Panel1", 0, 29, 539, 52);
    eHost = MakeLabeledEdit(Panel1, "eHost", AppStrings::HostLabel, 8);
    eLogin = MakeLabeledEdit(Panel1, "eLogin", AppStrings::LoginLabel, 144);
    eHaslo = MakeLabeledEdit(Panel1, "eHaslo", AppStrings::PasswordLabel, 280);
    // This hides the characters on screen only; EditText still returns the password as typed.
    eHaslo->setEchoMode(QLineEdit::Password);
    bConnect = new QPushButton(ToQ(AppStrings::ConnectCaption), Panel1);
    bConnect->setObjectName("bConnect");
    bConnect->setGeometry(416, 16, 75, 25);

    auto heading = [AClient](const char* AName, const char* ACaption, int ALeft, int AWidth) {
        auto* label = new QLabel(ToQ(ACaption), AClient);
        label->setObjectName(AName);
        label->setFrameStyle(QFrame::Panel | QFrame::Raised);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(ALeft, 80, AWidth, 25);
        return label;
    };
    Panel2 = heading("Panel2", AppStrings::ServerHeading, 0, 281);
    Panel3 = heading("Panel3", AppStrings::FilesHeading, 280, 257);

    auto speedButton = [AClient](const char* AName, int ALeft, int AWidth) {
        auto* button = new QToolButton(AClient);
        button->setObjectName(AName);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setGeometry(ALeft, 104, AWidth, 17);
        // A click on a pane button leaves the keyboard focus where it was, and Tab passes the
        // button by.
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    aRemote = speedButton("aRemote", 0, 281);
    aLocal = speedButton("aLocal", 280, 257);
    auto* group = new QButtonGroup(this);
    // One of the two is checked at any time, so RemoteDown needs to look at aRemote alone.
    group->setExclusive(true);
    group->addButton(aRemote);
    group->addButton(aLocal);
    aLocal->setChecked(true);

    rList = new TPaneView(true, 13, AClient);
    rList->setObjectName("rList");
    rList->FilterField()->setObjectName("rListFilter");
    rList->setAccessibleName(ToQ(AppStrings::RemoteListName));
    rList->setAccessibleDescription(ToQ(AppStrings::RemoteListDescription));
    rList->setGeometry(0, 121, 281, 361);
    // A directory's mark fits the row.
    rList->setIconSize(QSize(12, 12));

    lDrives = new QComboBox(AClient);
    lDrives->setObjectName("lDrives");
    lDrives->setGeometry(280, 120, 257, 24);
    lDrives->setIconSize(QSize(16, 16));

    lDirList = new QListWidget(AClient);
    lDirList->setObjectName("lDirList");
    lDirList->setGeometry(280, 144, 137, 113);
    lDirList->setIconSize(QSize(16, 16));
    lDirList->setItemDelegate(new TListItemDelegate(16, lDirList));
    // Long names are shortened, as in the other lists.
    lDirList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Panel4 = MakePanel(AClient, "Panel4", 416, 144, 121, 113);
    Button1 = new QPushButton(ToQ(AppStrings::CopyButton), Panel4);
    Button1->setObjectName("Button1");
    Button1->setGeometry(16, 24, 89, 25);
    Button2 = new QPushButton(ToQ(AppStrings::DeleteButton), Panel4);
    Button2->setObjectName("Button2");
    Button2->setGeometry(16, 64, 89, 25);
    // The captions are about as wide as the buttons: a condensed face where there is one.
    for (QPushButton* b : {Button1, Button2}) {
        QFont narrow = b->font();
        narrow.setStretch(QFont::SemiCondensed);
        b->setFont(narrow);
    }

    lList = new TPaneView(false, 13, AClient);
    lList->setObjectName("lList");
    lList->FilterField()->setObjectName("lListFilter");
    lList->setAccessibleName(ToQ(AppStrings::LocalListName));
    lList->setAccessibleDescription(ToQ(AppStrings::LocalListDescription));
    lList->setGeometry(280, 256, 257, 225);

    sBar = new QStatusBar(AClient);
    sBar->setObjectName("sBar");
    sBar->setGeometry(0, 482, 539, 19);
    sBar->setSizeGripEnabled(false);
    BuildStatusBar();

    // It works on the three controls made above, so they have to exist first. Its signals reach
    // the controller only from Wire on, which is why the constructor sets the first local caption
    // itself.
    FLocalPane = new TLocalPane(lDrives, lDirList, lList, this);

    // Each call places its second widget directly after its first, so the calls follow the chain
    // from the remote list to Button2. A new control has to be linked in at its place, with the
    // pair around it split into two calls.
    QWidget::setTabOrder(rList, lList);
    QWidget::setTabOrder(lList, lDirList);
    QWidget::setTabOrder(lDirList, lDrives);
    QWidget::setTabOrder(lDrives, eHost);
    QWidget::setTabOrder(eHost, eLogin);
    QWidget::setTabOrder(eLogin, eHaslo);
    QWidget::setTabOrder(eHaslo, bConnect);
    QWidget::setTabOrder(bConnect, Button1);
    QWidget::setTabOrder(Button1, Button2);
}

// The controls need their starting bounds by now. The edge numbers are shares of the extra size: 0
// keeps an edge in place, 1 moves it by the whole extra width or height. With 100 extra pixels of
// width the remote list's right edge goes from 281 to 331 and the local list's left edge from 280
// to 330, so the columns keep meeting.
void TMainWindow::BuildLayout(QWidget* AClient)
{
    auto* layout = new TAnchorLayout(AClient, BaseClientSize(), MinimumClientSize());
    const TAnchorLayout::TEdges acrossTop{0, 0, 1, 0};
    const TAnchorLayout::TEdges remoteTop{0, 0, 0.5, 0};
    const TAnchorLayout::TEdges localTop{0.5, 0, 1, 0};
    const TAnchorLayout::TEdges right{1, 0, 1, 0};
    // Each control starts at its own bounds in the client area.
    const std::pair<QWidget*, TAnchorLayout::TEdges> edges[] = {
        {ToolBar1, acrossTop},          {Panel1, acrossTop},           {Panel2, remoteTop},
        {Panel3, localTop},             {aRemote, remoteTop},          {aLocal, localTop},
        {rList, {0, 0, 0.5, 1}},        {lDrives, localTop},           {lDirList, {0.5, 0, 1, 0.5}},
        {Panel4, {1, 0, 1, 0.5}},       {lList, {0.5, 0.5, 1, 1}},     {sBar, {0, 1, 1, 1}},
    };
    // The geometry is read here, before the layout has moved anything; read later it would be a
    // stretched position and no longer the base one.
    for (const auto& [widget, edge] : edges)
        layout->AddWidget(widget, widget->geometry(), edge);

    // The connection fields share Panel1's extra width, the host field (which holds
    // whole addresses) half of it; the button stays at the right.
    // The layout works inside the panel's frame; the bounds are the panel's own.
    const QPoint inside = Panel1->contentsRect().topLeft();
    auto* fields = new TAnchorLayout(Panel1, Panel1->contentsRect().size(), QSize(0, 0));
    // With 100 extra pixels the host field grows by 50, the login field shifts by 50 and grows by
    // 25, the password field shifts by 75 and grows by 25, and the button shifts by the full 100.
    // The shares join up, so the gaps between the fields stay the same.
    const std::pair<QWidget*, TAnchorLayout::TEdges> fieldEdges[] = {
        {eHost, {0, 0, 0.5, 0}}, {eLogin, {0.5, 0, 0.75, 0}}, {eHaslo, {0.75, 0, 1, 0}}, {bConnect, right}};
    for (const auto& [edit, edge] : fieldEdges) {
        // A label moves with the field it is buddy of, so it gets the same edges. The button has
        // no label, and the search finds nothing for it. With a frame of 1 pixel, a field at (8,
        // 24) in the panel is handed over as (7, 23).
        for (QLabel* label : Panel1->findChildren<QLabel*>())
            if (label->buddy() == edit)
                fields->AddWidget(label, label->geometry().translated(-inside), edge);
        fields->AddWidget(edit, edit->geometry().translated(-inside), edge);
    }
}

void TMainWindow::BuildKeys()
{
    for (QLineEdit* field : {eHost, eLogin, eHaslo})
        connect(field, &QLineEdit::returnPressed, this, [this] { RunHandler([&] { FController->ConnectFieldReturn(); }); });
    // The key has to be caught before the list sees it, so the window filters the list's events.
    // It also filters its own, to learn of moves and resizes.
    rList->installEventFilter(this);
    installEventFilter(this);
    auto* hostKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    hostKey->setObjectName("HostShortcut");
    connect(hostKey, &QShortcut::activated, this, [this] {
        // Selecting the text lets the next typed character replace the old host.
        eHost->setFocus(Qt::ShortcutFocusReason);
        eHost->selectAll();
    });
}

// Moves and resizes are only observed and still reach the window. Enter on the enabled remote list
// is consumed, so that the list does not act on the same key as well; with the list disabled the
// key passes on.
bool TMainWindow::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A window manager reports its frame after the first showing, often with a move or
    // a resize of the window: the fit is made again with the frame it reported.
    if (AWatched == this && (AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Resize))
        RefitOnceFramed();
    // Enter on a remote entry does what a double-click does.
    if (AWatched == rList && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && rList->isEnabled()) {
            RunHandler([&] { FController->rListDblClick(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TMainWindow::PlaceAtStart()
{
    // Not adjustSize(), which keeps a window within two thirds of its screen.
    resize(sizeHint());
    move(233, 147);
    // The default size and place are already set at this point and stay in force when nothing is
    // remembered, or when restoreGeometry does not accept the stored bytes.
    const QByteArray remembered = FSettingsStore.Settings().value(WindowGeometryKey).toByteArray();
    if (!remembered.isEmpty())
        restoreGeometry(remembered);
}

void TMainWindow::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    // Later showings, such as the return from a minimized state, leave the size and place the user
    // has chosen. The flag is set before the fit, so a show event during it would not start a
    // second one.
    if (!FFitted) {
        // Only now is the frame around the window known.
        FFitted = true;
        FitToScreen();
    }
}

// Fits the window, frame included, into the available area of its screen: first the size, then the
// position. AFrameReported is true when RefitOnceFramed calls it with a real frame, which decides
// how the position is set at the end.
void TMainWindow::FitToScreen(bool AFrameReported)
{
    // A screen too small for the window's own size (a scale factor of 2 on 1280 x 1024): the
    // window shrinks to fit it, down to its smallest, and stays on it.
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = FrameMargins();
    // Without a reported frame the margins are all 0 and this size is empty, which starts the
    // watch and puts the style's title bar height in its place.
    QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    // A window manager that has not told its frame yet: room for a title bar at least.
    // Its report may come with no move or resize of the window at all (only the frame's
    // size is set), so it is also looked for a few times a second, for a while.
    FFrameGuessed = frame.isEmpty();
    // A watch that is already running keeps its count, so repeated fits do not prolong it.
    if (FFrameGuessed && !FFrameWatch.isActive()) {
        FFrameWatchTicks = 0;
        FFrameWatch.start();
    }
    if (frame.isEmpty())
        frame = QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    // The wanted size is kept from the first fit, and each later fit starts from it rather than
    // from a size already cut down. If 700 pixels are wanted on an area 720 high, a guessed frame
    // of 40 gives 680; once the real frame turns out to be 20, the window gets its 700 back.
    if (!FSizeToFit.isValid())
        FSizeToFit = geometry().size();
    // The minimum is applied last and wins over the screen, so on a very small screen the window
    // can still reach past the edge.
    QSize size = FSizeToFit.boundedTo(area.size() - frame).expandedTo(minimumSize());
    if (size != geometry().size())
        resize(size);
    const QRect outer = geometry().marginsAdded(margins);
    QPoint at = outer.topLeft();
    // The outer max makes the left and top edges win when the window is larger than the area,
    // which keeps the title bar in reach. On an area of 1280 starting at 0, a window 600 wide at
    // 900 moves to 680: right() is 1279, and 1279 + 1 - 600 = 680. One that already fits stays
    // put.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    // Once the window manager has reported its frame, the client area is placed inside
    // it: a frame position (the widget's own move() too) is read by the window system
    // against a frame it may not know yet.
    if (at != outer.topLeft()) {
        // setPosition takes the corner of the client area, so the margins are added to the wanted
        // outer corner. move() takes the frame's corner as the widget knows it, so there only the
        // correction, the wanted corner minus the present one, is added to pos().
        if (AFrameReported && windowHandle() != nullptr)
            windowHandle()->setPosition(at + QPoint(margins.left(), margins.top()));
        else
            move(at + (pos() - outer.topLeft()));
    }
}

void TMainWindow::RefitOnceFramed()
{
    // While the watch runs: the first frame reported, or a frame the window system placed
    // off the screen after all (X answers a placement later than it is asked for), is
    // fitted again.
    const QMargins margins = FrameMargins();
    // When the watch has ended, this return leaves the window alone, so a user who later drags it
    // partly off the screen is not pulled back.
    if (!FFrameWatch.isActive() || margins.isNull())
        return;
    const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect();
    // With the frame known, a window that lies wholly inside the area needs nothing. The same test
    // ends the recursion: the resize and the move made by FitToScreen come back here through
    // eventFilter. While the frame is still a guess the fit is made even for a window inside,
    // since its size may have been cut too far.
    if (!FFrameGuessed && (area.isNull() || area.contains(geometry().marginsAdded(margins))))
        return;
    FFrameGuessed = false;
    FitToScreen(true);
}

// Before the native window exists the answer is zero margins, which the callers take to mean that
// no frame has been reported.
QMargins TMainWindow::FrameMargins() const
{
    // Asked of the window system each time: the widget's own copy of the frame is
    // brought up to date later than the window manager reports it.
    return windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
}

void TMainWindow::BuildStatusBar()
{
    // Beside the status text: how the last command ended, and a transfer's progress.
    FOutcome = new QLabel(sBar);
    FOutcome->setObjectName("Outcome");
    FOutcome->setMaximumWidth(300);
    FOutcome->hide();
    FProgressText = new QLabel(sBar);
    FProgressText->setObjectName("ProgressText");
    FProgressText->hide();
    FProgressBar = new QProgressBar(sBar);
    FProgressBar->setObjectName("ProgressBar");
    FProgressBar->setFixedSize(90, 14);
    // The figures stand in FProgressText beside the bar, so the bar itself carries no text.
    FProgressBar->setTextVisible(false);
    FProgressBar->hide();
    // A batch of several files: which file of how many, and the whole batch's bar.
    FBatchText = new QLabel(sBar);
    FBatchText->setObjectName("BatchText");
    FBatchText->hide();
    FBatchBar = new QProgressBar(sBar);
    FBatchBar->setObjectName("BatchBar");
    FBatchBar->setFixedSize(60, 14);
    FBatchBar->setTextVisible(false);
    FBatchBar->hide();
    // Permanent widgets are not covered by showMessage, so these stay visible beside the status
    // text. They stand in the order in which they are added, and the hidden ones take no room.
    sBar->addPermanentWidget(FOutcome);
    sBar->addPermanentWidget(FBatchText);
    sBar->addPermanentWidget(FBatchBar);
    sBar->addPermanentWidget(FProgressBar);
    sBar->addPermanentWidget(FProgressText);
    FLock = new TEncryptionLock(sBar);
    sBar->addPermanentWidget(FLock);
}

// Needs the two file lists from BuildControls, which the view menu works on. The actions are only
// created here; Wire connects most of their signals once the controller exists.
void TMainWindow::BuildMenu()
{
    auto menu = [this](const char* AName, const char* ACaption) {
        QMenu* m = menuBar()->addMenu(ToQ(ACaption));
        m->setObjectName(AName);
        return m;
    };
    // Items are chosen by the underlined letter of their caption (AMnemonic: its
    // position in letters, -1: none).
    auto item = [](QMenu* AMenu, const char* AName, const char* ACaption, int AMnemonic = 0) {
        QAction* action = AMenu->addAction(WithMnemonic(ToQ(ACaption), AMnemonic));
        action->setObjectName(AName);
        return action;
    };
    QMenu* plik = menu("Plik1", AppStrings::MenuFile);
    Menedzerwitryn1 = item(plik, "Menedzerwitryn1", AppStrings::MenuSiteManager);
    Menedzerwitryn1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Zapiszjakowitryne1 = item(plik, "Zapiszjakowitryne1", AppStrings::MenuSaveAsSite);
    plik->addSeparator();
    // This separator marks the place before which ShowRecentSites inserts its items, so it has to
    // stay in the menu even when there are none. It is hidden then, as the separator above already
    // divides the groups.
    FRecentSitesEnd = plik->addSeparator();
    FRecentSitesEnd->setVisible(false);
    Wyjcie1 = item(plik, "Wyjcie1", AppStrings::MenuExit);
    Wyjcie1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* transfer = menu("ranswer1", AppStrings::MenuTransfer);
    Pocz1 = item(transfer, "Pocz1", AppStrings::MenuConnect, 0);
    cPassive = item(transfer, "cPassive", AppStrings::MenuPassive, 0);
    cPassive->setCheckable(true);
    cPassive->setChecked(true);
    // Radio style: an exclusive group of one keeps its check mark when chosen.
    auto* passiveGroup = new QActionGroup(this);
    passiveGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    passiveGroup->addAction(cPassive);
    Wymagajszyfrowania1 = item(transfer, "Wymagajszyfrowania1", AppStrings::MenuRequireTLS, 0);
    Wymagajszyfrowania1->setCheckable(true);
    Serwerposredniczacy1 = item(transfer, "Serwerposredniczacy1", AppStrings::MenuProxy, 1);
    transfer->addSeparator();
    Przerwijtransfer1 = item(transfer, "Przerwijtransfer1", AppStrings::MenuCancel, 1);
    Przerwijtransfer1->setShortcut(QKeySequence(Qt::Key_Escape));
    // The shortcut of a disabled action does not fire, so Esc cancels only while SetCancelEnabled
    // has switched the item on.
    Przerwijtransfer1->setEnabled(false);
    Dziennikkomunikatw1 = item(transfer, "Dziennikkomunikatw1", AppStrings::MenuLog, 0);
    Dziennikkomunikatw1->setCheckable(true);
    Pytajserwer1 = item(transfer, "Pytajserwer1", AppStrings::MenuServerSizes, 6);
    Pytajserwer1->setCheckable(true);
    QMenu* keepAlive = transfer->addMenu(WithMnemonic(ToQ(AppStrings::MenuKeepAlive), 5));
    keepAlive->setObjectName("Podtrzymywaniepoczenia1");
    auto* keepAliveGroup = new QActionGroup(this);
    // The data is in milliseconds, as SetKeepAliveInterval takes it, while the caption and the
    // name use seconds: 30 gives the name KeepAlive30 and the data 30000. Zero stands for off.
    // Wire finds these items by the start of their names.
    for (int seconds : {0, 30, 60, 120, 300}) {
        QAction* choice = keepAlive->addAction(seconds == 0 ? ToQ(AppStrings::MenuKeepAliveOff)
                                                            : ToQ(Format(AppStrings::MenuKeepAliveEvery, {int64_t(seconds)})));
        choice->setObjectName(QString("KeepAlive%1").arg(seconds));
        choice->setCheckable(true);
        choice->setData(seconds * 1000);
        keepAliveGroup->addAction(choice);
    }
    // triggered comes from the user's choice and not from setChecked, so marking the starting
    // interval in Wire does not call the controller back.
    connect(keepAliveGroup, &QActionGroup::triggered, this,
            [this](QAction* AChoice) { FController->SetKeepAliveInterval(AChoice->data().toInt()); });
    QMenu* manage = menu("Zarzdzanie1", AppStrings::MenuManage);
    Kopiuj1 = item(manage, "Kopiuj1", AppStrings::MenuCopy);
    Usu1 = item(manage, "Usu1", AppStrings::MenuDelete);
    Usu1->setShortcut(QKeySequence(Qt::Key_Delete));
    manage->addSeparator();
    Nowykatalog1 = item(manage, "Nowykatalog1", AppStrings::MenuNewDirectory);
    Nowykatalog1->setShortcut(QKeySequence(Qt::Key_F7));
    Zmiennazwe1 = item(manage, "Zmiennazwe1", AppStrings::MenuRename);
    Zmiennazwe1->setShortcut(QKeySequence(Qt::Key_F2));
    Przenies1 = item(manage, "Przenies1", AppStrings::MenuMoveTo);
    Przenies1->setShortcut(QKeySequence(Qt::Key_F6));
    Odswiez1 = item(manage, "Odswiez1", AppStrings::MenuRefresh);
    Odswiez1->setShortcut(QKeySequence(Qt::Key_F5));
    QMenu* help = menu("Pomoc1", AppStrings::MenuHelp);
    OPlovik1 = item(help, "OPlovik1", AppStrings::MenuAbout);
    FViewMenu = new TViewMenu(menuBar(), help->menuAction(), rList, lList, &FSettingsStore.Settings(),
                              [this] { return RemoteDown(); }, this);
    QMenu* view = FViewMenu->Menu();

    // The headings keep their captions as they are and show their letter through the
    // style; Alt with the letter opens the menu.
    auto* mnemonics = new TMenuBarMnemonicStyle(menuBar());
    // Each number is a position in the heading's caption and has to lie inside it. It serves
    // twice, for the letter the style underlines and for the key that goes with Alt, so the two
    // cannot differ.
    const std::pair<QMenu*, int> letters[] = {{plik, 0}, {transfer, 0}, {manage, 0}, {view, 0}, {help, 4}};
    for (const auto& [heading, letter] : letters) {
        mnemonics->SetMnemonic(heading->title(), letter);
        // Qt's key codes for letters are those of the capitals, hence the toUpper: "p" (0x70)
        // becomes "P" (0x50), which is Qt::Key_P.
        const QChar key = heading->title().at(letter).toUpper();
        auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(Qt::ALT, Qt::Key(key.unicode()))), this);
        connect(shortcut, &QShortcut::activated, this, [this, heading] { menuBar()->setActiveAction(heading->menuAction()); });
    }
    menuBar()->setStyle(mnemonics);
}

void TMainWindow::Wire()
{
    // Connects a signal to a controller method without arguments and drops whatever the signal
    // carries. The controller pointer is read when the signal fires, not when the connection is
    // made, and the call goes through RunHandler.
    auto bind = [this](auto* ASender, auto ASignal, void (TmForm::*AHandler)()) {
        connect(ASender, ASignal, this, [this, AHandler] { RunHandler([&] { (FController.get()->*AHandler)(); }); });
    };
    bind(bConnect, &QPushButton::clicked, &TmForm::bConnectClick);
    bind(Pocz1, &QAction::triggered, &TmForm::Pocz1Click);
    bind(ToolButton2, &QAction::triggered, &TmForm::ToolButton2Click);
    bind(Wyjcie1, &QAction::triggered, &TmForm::Wyjcie1Click);
    bind(OPlovik1, &QAction::triggered, &TmForm::OPlovik1Click);
    bind(ToolButton7, &QAction::triggered, &TmForm::ToolButton7Click);
    bind(Button1, &QPushButton::clicked, &TmForm::Button1Click);
    bind(Kopiuj1, &QAction::triggered, &TmForm::Kopiuj1Click);
    bind(ToolButton4, &QAction::triggered, &TmForm::ToolButton4Click);
    bind(Button2, &QPushButton::clicked, &TmForm::Button2Click);
    bind(Usu1, &QAction::triggered, &TmForm::Usu1Click);
    bind(ToolButton5, &QAction::triggered, &TmForm::ToolButton5Click);
    bind(Nowykatalog1, &QAction::triggered, &TmForm::Nowykatalog1Click);
    bind(Zmiennazwe1, &QAction::triggered, &TmForm::Zmiennazwe1Click);
    bind(Przenies1, &QAction::triggered, &TmForm::MoveToClick);
    bind(Odswiez1, &QAction::triggered, &TmForm::Odswiez1Click);
    // A press on an entry that is already selected changes no selection, and a move by keyboard
    // has no press, so both signals are bound. One click can therefore run rListClick twice, and
    // the handler has to bear that.
    bind(rList, &QAbstractItemView::pressed, &TmForm::rListClick);
    // The connection is to the selection model the view has now. Setting another model on the view
    // would bring a new selection model and silently lose this connection.
    bind(rList->selectionModel(), &QItemSelectionModel::selectionChanged, &TmForm::rListClick);
    bind(rList, &QAbstractItemView::doubleClicked, &TmForm::rListDblClick);
    // clicked comes from the user alone, so SetRemoteDown can switch the buttons without running a
    // handler. The highlighting hangs on toggled instead, which follows both kinds of change.
    bind(aRemote, &QToolButton::clicked, &TmForm::rListClick);
    bind(aLocal, &QToolButton::clicked, &TmForm::lDrivesClick);
    bind(FLocalPane, &TLocalPane::paneClicked, &TmForm::lDrivesClick);
    bind(FLocalPane, &TLocalPane::driveChanged, &TmForm::lDrivesChange);
    bind(FLocalPane, &TLocalPane::directoryChanged, &TmForm::lDirListChange);
    bind(FLocalPane, &TLocalPane::fileListChanged, &TmForm::lListChange);
    connect(Menedzerwitryn1, &QAction::triggered, this, [this] { RunHandler([this] { OpenSiteManager(); }); });
    connect(Serwerposredniczacy1, &QAction::triggered, this, [this] { RunHandler([this] { OpenProxyDialog(); }); });
    connect(Zapiszjakowitryne1, &QAction::triggered, this, [this] { RunHandler([this] { FController->SaveAsSite(); }); });
    bind(Przerwijtransfer1, &QAction::triggered, &TmForm::Przerwijtransfer1Click);
    bind(ToolButton8, &QAction::triggered, &TmForm::ToolButton8Click);
    bind(FKeepAliveTimer, &QTimer::timeout, &TmForm::KeepAliveTimer);
    connect(aRemote, &QToolButton::toggled, this, [this] { MarkActivePane(); });
    // The details view reads the remote list with its details.
    FController->SetListDetails(FViewMenu->DetailsShown());
    connect(FViewMenu, &TViewMenu::detailsChanged, this,
            [this](bool AOn) { RunHandler([&] { FController->SetListDetails(AOn); }); });
    connect(Dziennikkomunikatw1, &QAction::toggled, FLogWindow, &QWidget::setVisible);
    connect(FLogWindow, &TLogWindow::visibilityChanged, this, [this](bool AVisible) {
        // This runs inside the log window's own show or hide event. Without the blocker,
        // setChecked would emit toggled, and that would call setVisible on the window again.
        const QSignalBlocker blocker(Dziennikkomunikatw1);
        Dziennikkomunikatw1->setChecked(AVisible);
    });
    // Requiring encryption is remembered between runs.
    Wymagajszyfrowania1->setChecked(FSettingsStore.Settings().value(RequireTLSKey, false).toBool());
    // Connected after the stored value is put into the item, so restoring it does not write the
    // setting back.
    connect(Wymagajszyfrowania1, &QAction::toggled, this,
            [this](bool AOn) { FSettingsStore.Settings().setValue(RequireTLSKey, AOn); });
    Pytajserwer1->setChecked(FController->UseServerSizes());
    connect(Pytajserwer1, &QAction::toggled, this, [this](bool AOn) { FController->SetUseServerSizes(AOn); });
    // The keep-alive's interval as the controller starts with.
    for (QAction* choice : findChildren<QAction*>())
        if (choice->objectName().startsWith("KeepAlive") && choice->data().toInt() == FController->KeepAliveInterval())
            choice->setChecked(true);
}

void TMainWindow::MarkActivePane()
{
    const bool remote = aRemote->isChecked();
    for (QLabel* heading : {Panel2, Panel3}) {
        // With the remote pane active, Panel2 gives true == true and Panel3 false == true, so
        // Panel2 is lit. With the local pane active, remote is false and the results swap.
        const bool active = (heading == Panel2) == remote;
        heading->setAutoFillBackground(active);
        // The colours start from the parent's palette each time and not from the heading's own,
        // which may still hold the highlight of an earlier call.
        QPalette palette = heading->parentWidget()->palette();
        if (active) {
            palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
            palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
        }
        heading->setPalette(palette);
        QFont f = heading->font();
        f.setBold(active);
        heading->setFont(f);
    }
}

void TMainWindow::SetAboutWindow(TAboutWindow* AWindow)
{
    FController->SetAboutForm(AWindow != nullptr ? AWindow->Controller() : nullptr);
}

void TMainWindow::closeEvent(QCloseEvent* AEvent)
{
    // CloseWindow ends up here too, so leaving through the menu and through the close box follow
    // the same path.
    if (!FController->CloseQuery()) {
        // A command runs: it is stopped, and the window closes when it has ended.
        AEvent->ignore();
        return;
    }
    AEvent->accept();
    RememberQueueDock();
    // The geometry is stored only on a close that is accepted, and sync writes the settings out
    // before closed() is emitted, so a receiver of that signal may end the program.
    FSettingsStore.Settings().setValue(WindowGeometryKey, saveGeometry());
    FSettingsStore.Settings().sync();
    emit closed();
}

std::string TMainWindow::StatusText() const { return FromQ(sBar->currentMessage()); }

// ---- TmFormView ----

std::string TMainWindow::EditText(TEditField AField)
{
    switch (AField) {
    case efHost: return FromQ(eHost->text());
    case efLogin: return FromQ(eLogin->text());
    case efPassword: return FromQ(eHaslo->text());
    }
    return std::string();
}

void TMainWindow::SetConnectCaption(const std::string& ACaption) { bConnect->setText(ToQ(ACaption)); }

void TMainWindow::SetStatusText(const std::string& AText) { sBar->showMessage(ToQ(AText)); }

bool TMainWindow::PassiveChecked() { return cPassive->isChecked(); }

void TMainWindow::CloseWindow() { close(); }

// Any waiting event can be handled inside this call, and with it other handlers of this window.
// Callers have to expect changed state when it returns.
void TMainWindow::ProcessMessages() { QCoreApplication::processEvents(); }

bool TMainWindow::RemoteDown() { return aRemote->isChecked(); }

void TMainWindow::SetRemoteDown(bool ADown)
{
    // The checked button of an exclusive group cannot be unchecked directly, so the remote button
    // is released by checking the local one. MarkActivePane is called as well because toggled is
    // not emitted when the button was checked already.
    if (ADown)
        aRemote->setChecked(true);
    else
        aLocal->setChecked(true);
    MarkActivePane();
}

void TMainWindow::ShowCaption(QToolButton* AButton, const std::string& ACaption)
{
    QString text = ToQ(ACaption);
    AButton->setToolTip(text);
    // The text is cut at the left because the end of a path tells directories apart; the tool tip
    // keeps it whole. The cut is made for the button's width at this moment, with 8 pixels left
    // free.
    AButton->setText(AButton->fontMetrics().elidedText(text, Qt::ElideLeft, AButton->width() - 8));
    // A screen reader reads the whole directory, after what the button is.
    const char* pane = AButton->objectName() == "aRemote" ? AppStrings::AccRemotePaneName : AppStrings::AccLocalPaneName;
    AButton->setAccessibleName(ToQ(pane) + (text.isEmpty() ? QString() : ": " + text));
}

void TMainWindow::SetRemoteCaption(const std::string& ACaption)
{
    // The full caption is kept, since the button's own text may have been shortened.
    FRemoteCaption = ACaption;
    ShowCaption(aRemote, ACaption);
}

void TMainWindow::SetLocalCaption(const std::string& ACaption)
{
    FLocalCaption = ACaption;
    ShowCaption(aLocal, ACaption);
}

void TMainWindow::SetRemoteItems(const std::vector<std::string>& AItems)
{
    // Names alone do not tell what an entry is, so everything except the parent entry starts out
    // as a file. MarkRemoteDirectories corrects the kinds when they become known.
    auto entries = std::make_shared<TPaneListing>();
    for (const auto& item : AItems)
        entries->Add(item, item == AppStrings::ParentEntry ? sekDirectory : sekFile);
    SetRemoteEntries(entries);
}

void TMainWindow::SetRemoteEntries(const std::shared_ptr<const TPaneListing>& AEntries)
{
    // A new listing changes the selection, and selectionChanged is bound to rListClick. Without
    // the blocker, filling the list would count as a click of the user in the remote pane.
    const QSignalBlocker blocker(rList->selectionModel());
    rList->Model()->SetEntries(AEntries);
    rList->setCurrentIndex(QModelIndex());
}

int TMainWindow::RemoteItemIndex() { return rList->ChosenEntry(); }

std::vector<int> TMainWindow::RemoteItemIndexes() { return rList->SelectedEntries(); }

void TMainWindow::SelectRemoteItem(int AIndex) { rList->SelectEntry(AIndex); }

void TMainWindow::MarkRemoteDirectories(const std::vector<bool>& ADirectories)
{
    // The listing is shared as const, so the kinds are changed in a copy, which is then shown in
    // place of the old one.
    auto entries = std::make_shared<TPaneListing>(rList->Model()->Entries());
    for (size_t i = 0; i < entries->size(); ++i) {
        const bool directory =
            (i < ADirectories.size() && ADirectories[i]) || entries->Name(i) == AppStrings::ParentEntry;
        // Only entries now held as directories are turned back into files; an entry of any other
        // kind keeps it. Flags beyond the end of ADirectories count as false: with the parent
        // entry, a and b and the flags {false, true}, the parent stays a directory, a becomes one
        // and b does not.
        if (directory)
            entries->SetKind(i, sekDirectory);
        else if (entries->IsDirectory(i))
            entries->SetKind(i, sekFile);
    }
    SetRemoteEntries(entries);
}

// A chosen subdirectory is returned alone, even if files are still selected. Otherwise the
// selected files follow in the list's order, and the result is empty when there are none. Files()
// and FileIndexes() count in the same order, so a row can serve as an index.
std::vector<TLocalEntry> TMainWindow::LocalSelection()
{
    const std::string directory = FLocalPane->ChosenDirectory();
    if (!directory.empty())
        return {TLocalEntry{directory, true}};
    std::vector<TLocalEntry> entries;
    const std::vector<std::string> files = FLocalPane->Files();
    for (int row : FLocalPane->FileIndexes())
        if (row >= 0 && row < static_cast<int>(files.size()))
            entries.push_back({files[static_cast<size_t>(row)], false});
    return entries;
}

bool TMainWindow::OpenLocalDirectory(const std::string& ADirectory)
{
    // An Exception from the pane becomes a plain false for the controller; exceptions of other
    // types pass through.
    try {
        FLocalPane->SetDirectory(ADirectory);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TMainWindow::RefreshLocalDirectories() { FLocalPane->RereadAll(); }

void TMainWindow::MarkIncompleteFile(const std::string& APath, bool AIncomplete)
{
    FLocalPane->MarkIncomplete(APath, AIncomplete);
}

void TMainWindow::SetEditText(TEditField AField, const std::string& AText)
{
    QLineEdit* edit = AField == efHost ? eHost : AField == efLogin ? eLogin : eHaslo;
    edit->setText(ToQ(AText));
}

void TMainWindow::ShowBatchProgress(int ADone, int ATotal, const std::string& AText)
{
    // An empty text or a total of 0 hides both the text and the bar, so the same call also ends
    // the display of a batch.
    const bool shown = !AText.empty() && ATotal > 0;
    FBatchText->setText(ToQ(AText));
    FBatchText->setVisible(shown);
    // A range of 0 to 0 would turn the bar into a busy indicator, hence at least 1. The third of 7
    // files gives the range 0 to 7 and the value 3.
    FBatchBar->setRange(0, std::max(ATotal, 1));
    FBatchBar->setValue(std::min(ADone, ATotal));
    FBatchBar->setVisible(shown);
}

bool TMainWindow::AskContinue(const std::string& AQuestion, bool AMore)
{
    TQuestion question{AppStrings::BatchFailureCaption, AQuestion, {AppStrings::DialogOk}, 0, 0};
    if (AMore)
        question = TQuestion{AppStrings::BatchFailureCaption, AQuestion, {AppStrings::BatchGoOn, AppStrings::BatchStop}, 0, 1};
    // With nothing left to do there is only the OK button, whose answer is 0 as well, so AMore has
    // to be part of the result: without it the caller would be told to go on.
    return AskQuestion(question, this) == 0 && AMore;
}

bool TMainWindow::AskName(const std::string& ACaption, const std::string& APrompt, std::string& VText)
{
    return AskForName(ACaption, APrompt, VText, this);
}

void TMainWindow::ShowEncryption(TEncryption AState, bool AFellBack)
{
    if (FLock != nullptr)
        FLock->Show(AState, AFellBack);
}

bool TMainWindow::RequireEncryptionChecked() { return Wymagajszyfrowania1->isChecked(); }

// Inside the class the bare name would find this member, so the namespace is needed to reach the
// free function.
TTrustChoice TMainWindow::AskTrust(const TTrustQuestion& AQuestion) { return app::AskTrust(AQuestion, this); }
TTrustChoice TMainWindow::AskHostKey(const THostKeyQuestion& AQuestion) { return app::AskHostKey(AQuestion, this); }

bool TMainWindow::AskPlainLogin(const std::string& AQuestion)
{
    // Enter and Esc keep the password: sending it is a deliberate click.
    TQuestion question{AppStrings::PlainLoginCaption, AQuestion, {AppStrings::PlainLoginSend, AppStrings::DialogCancel}, 1, 1};
    question.Warning = true;
    // Only the first button, the one that sends, gives true; every other answer counts as a
    // refusal.
    return AskQuestion(question, this) == 0;
}

std::vector<std::string> TMainWindow::LocalItems() { return FLocalPane->Files(); }

int TMainWindow::LocalItemIndex() { return FLocalPane->FileIndex(); }

std::string TMainWindow::LocalDirectory() { return FLocalPane->Directory(); }

std::string TMainWindow::LocalDrive() { return FLocalPane->Drive(); }

void TMainWindow::RefreshLocalList() { FLocalPane->RereadFiles(); }

void TMainWindow::SetCommandsEnabled(bool AEnabled)
{
    // Keep the focus off the controls that go dim, so that it does not wander into a
    // list (a list that gains the focus makes its pane the active one).
    if (!AEnabled) {
        // The focus moves before anything is disabled, to bConnect, which is in neither list below
        // and so stays enabled while a command runs. The previous widget is remembered for the
        // return.
        FFocusBeforeCommand = QApplication::focusWidget();
        bConnect->setFocus();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{eHost, eLogin, eHaslo, Button1, Button2, rList, aRemote, aLocal})
        w->setEnabled(AEnabled);
    for (QAction* a : {ToolButton4, ToolButton5, Kopiuj1, Usu1, Nowykatalog1, Zmiennazwe1, Przenies1, Odswiez1})
        a->setEnabled(AEnabled);
    // The drive selector, the directory list and the local file list are missing from the list
    // above because they are handled through the pane.
    FLocalPane->SetEnabled(AEnabled);
    if (AEnabled && FFocusBeforeCommand != nullptr) {
        // This comes after the controls are enabled again, because a disabled widget cannot take
        // the focus.
        FFocusBeforeCommand->setFocus();
        FFocusBeforeCommand = nullptr;
    }
}

} // namespace plovik::app

namespace plovik::app {

void TMainWindow::ShowProgress(int64_t ADone, int64_t ATotal, const std::string& AText)
{
    FProgressText->setText(ToQ(AText));
    if (ATotal > 0) {
        // Per mille: sizes beyond the bar's int range.
        FProgressBar->setRange(0, 1000);
        // ADone is capped at the total first, so a transfer that outgrows its announced size stays
        // at 1000. Multiplying before dividing keeps the fraction: 3 of 8 bytes give 3000 / 8 =
        // 375, whereas 3 / 8 would be 0. The product fits in 64 bits up to about 9.2 petabytes.
        FProgressBar->setValue(static_cast<int>(std::min<int64_t>(ADone, ATotal) * 1000 / ATotal));
    } else if (ATotal == 0) {
        // A file of 0 bytes has nothing left to transfer, so its bar is shown full. The separate
        // case also avoids a division by zero.
        FProgressBar->setRange(0, 1);
        FProgressBar->setValue(1);
    } else {
        // Size not known: the bar only shows that the transfer runs.
        FProgressBar->setRange(0, 0);
    }
    FProgressBar->show();
    FProgressText->show();
    if (FLock != nullptr)
        FLock->SetCompact(true);
}

void TMainWindow::HideProgress()
{
    FProgressBar->hide();
    FProgressText->hide();
    FProgressText->clear();
    if (FLock != nullptr)
        FLock->SetCompact(false);
}

void TMainWindow::SetOutcome(const std::string& AText, bool AFailure)
{
    FOutcomeText = AText;
    const QString text = ToQ(AText);
    FOutcome->setToolTip(text);
    FOutcome->setText(FOutcome->fontMetrics().elidedText(text, Qt::ElideRight, FOutcome->maximumWidth()));
    // The status bar's palette is the start each time, so the red of an earlier failure does not
    // carry over to a later success.
    QPalette palette = sBar->palette();
    if (AFailure)
        palette.setColor(QPalette::WindowText, QColor(180, 0, 0));
    FOutcome->setPalette(palette);
    FOutcome->setVisible(!AText.empty());
}

void TMainWindow::SetCancelEnabled(bool AEnabled)
{
    Przerwijtransfer1->setEnabled(AEnabled);
    ToolButton8->setEnabled(AEnabled);
}

void TMainWindow::AppendLog(const std::string& ALine) { FLogWindow->AppendLine(ALine); }

bool TMainWindow::ConfirmDelete(const std::string& AQuestion, const std::string& ACaption)
{
    TQuestion question{ACaption, AQuestion, {AppStrings::DeleteYes, AppStrings::DialogCancel}, 0, 1};
    return AskQuestion(question, this) == 0;
}

bool TMainWindow::AskMove(const std::string& AQuestion)
{
    return AskQuestion(TQuestion{AppStrings::MoveCaption, AQuestion, {AppStrings::MoveYes, AppStrings::DialogCancel}, 0, 1},
                       this) == 0;
}

TExistingChoice TMainWindow::AskExisting(const std::string& AQuestion, bool ACanResume)
{
    // choices runs in step with question.Buttons, so the index of the pressed button picks the
    // answer. Whatever is added to one has to be added to the other at the same position.
    std::vector<TExistingChoice> choices = {ecOverwrite};
    TQuestion question{AppStrings::ExistsCaption, AQuestion, {AppStrings::ExistsOverwrite}, 0, -1};
    if (ACanResume) {
        question.Buttons.push_back(AppStrings::ExistsResume);
        choices.push_back(ecResume);
    }
    question.Buttons.push_back(AppStrings::ExistsSkip);
    choices.push_back(ecSkip);
    question.Buttons.push_back(AppStrings::DialogCancel);
    choices.push_back(ecCancel);
    // Cancel is last and skip just before it, so both are counted from the end and stay right with
    // or without the resume button. Three buttons give 2 for Esc and 1 for Enter; four give 3 and
    // 2.
    question.EscapeButton = static_cast<int>(choices.size()) - 1;
    // Enter keeps the local file: the safe choice.
    question.DefaultButton = static_cast<int>(choices.size()) - 2;
    const int answer = AskQuestion(question, this);
    // An answer that names no button counts as cancel, the one choice that touches no file.
    if (answer < 0 || answer >= static_cast<int>(choices.size()))
        return ecCancel;
    return choices[static_cast<size_t>(answer)];
}

void TMainWindow::SetKeepAliveTimer(int32_t AMilliseconds)
{
    // Stopping first restarts the wait from the beginning and also covers the case of 0 or less,
    // which leaves the timer off.
    FKeepAliveTimer->stop();
    if (AMilliseconds > 0)
        FKeepAliveTimer->start(AMilliseconds);
}

// Ends the present watch and, for a descriptor of 0 or more, begins a new one; a negative one just
// ends it. The old notifier is disabled at once, since its deletion waits for the event loop and
// it would go on reporting until then.
void TMainWindow::WatchIdleConnection(int ADescriptor)
{
    if (FIdleNotifier != nullptr) {
        // Possibly called from the notifier's own signal: it goes once that is done.
        FIdleNotifier->setEnabled(false);
        FIdleNotifier->deleteLater();
        FIdleNotifier = nullptr;
    }
    if (ADescriptor < 0)
        return;
    FIdleNotifier = new QSocketNotifier(static_cast<qintptr>(ADescriptor), QSocketNotifier::Read, this);
    FIdleNotifier->setObjectName("IdleNotifier");
    // A notifier fires again and again while unread data waits on the descriptor, so it is
    // disabled before the controller runs. The handler may call WatchIdleConnection itself and
    // replace FIdleNotifier.
    connect(FIdleNotifier, &QSocketNotifier::activated, this, [this] {
        // Once per watch: the controller starts a new one when the connection stays.
        if (FIdleNotifier != nullptr)
            FIdleNotifier->setEnabled(false);
        RunHandler([this] { FController->IdleConnectionReadable(); });
    });
}

} // namespace plovik::app

namespace plovik::app {

// ---- Saved sites ----

std::string TMainWindow::SitesPath()
{
    // The sites are kept in the directory of the settings file, so a different place for the
    // settings moves them along.
    return FromQ(QFileInfo(FSettingsStore.Settings().fileName()).absolutePath()) + "/sites.json";
}

TSiteManagerDialog* TMainWindow::SiteManager() const
{
    // A closed dialog lives on until the event loop deletes it, so its visibility and not the
    // pointer alone decides whether there is one.
    return FSiteManager != nullptr && FSiteManager->isVisible() ? FSiteManager.data() : nullptr;
}

void TMainWindow::OpenSiteManager()
{
    // One that has closed goes away by itself.
    if (FSiteManager != nullptr && FSiteManager->isVisible()) {
        FSiteManager->raise();
        FSiteManager->activateWindow();
        return;
    }
    // The failure is reported and the dialog opens all the same, with whatever the site book
    // holds.
    if (!FSites->LoadError().empty())
        ReportError(FSites->LoadError());
    auto* dialog = new TSiteManagerDialog(FController.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FSiteManager = dialog;
    // open() returns at once, so the result is taken up here when the dialog finishes. ConnectId
    // is copied out while the dialog still exists, and an empty one means that no connection was
    // asked for.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        const std::string id = dialog->ConnectId();
        if (!id.empty())
            RunHandler([&] { FController->ConnectSite(id); });
    });
    dialog->open();
}

TProxyDialog* TMainWindow::ProxyDialog() const
{
    return FProxyDialog != nullptr && FProxyDialog->isVisible() ? FProxyDialog.data() : nullptr;
}

void TMainWindow::OpenProxyDialog()
{
    if (ProxyDialog() != nullptr) {
        FProxyDialog->raise();
        FProxyDialog->activateWindow();
        return;
    }
    auto* dialog = new TProxyDialog(FController.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FProxyDialog = dialog;
    dialog->open();
}

void TMainWindow::SetPassiveChecked(bool APassive)
{
    cPassive->setChecked(APassive);
}

bool TMainWindow::AskPassword(const std::string& AQuestion, std::string& VPassword)
{
    return AskForPassword(AQuestion, VPassword, this);
}

void TMainWindow::ShowNote(const std::string& ACaption, const std::string& AText)
{
    AskQuestion(TQuestion{ACaption, AText, {AppStrings::DialogOk}, 0, 0}, this);
}

void TMainWindow::ShowRecentSites(const std::vector<std::pair<std::string, std::string>>& ASites)
{
    // No member keeps the file menu, so it is found by the name BuildMenu gave it; a change of
    // that name has to be made in both places.
    QMenu* plik = findChild<QMenu*>("Plik1");
    // Possibly called from one of these items' own signal: they go once that is done.
    for (QAction* action : FRecentSites) {
        plik->removeAction(action);
        action->deleteLater();
    }
    FRecentSites.clear();
    for (size_t i = 0; i < ASites.size(); ++i) {
        // "1 name" ... with the number as the item's letter.
        auto* action = new QAction(QString("&%1 ").arg(i + 1) + ToQ(ASites[i].second).replace('&', "&&"), plik);
        action->setObjectName(QString("RecentSite%1").arg(i + 1));
        action->setStatusTip(ToQ(AppStrings::AccRecentSite));
        // The lambda needs its own copy of the id, because ASites is the caller's and may be gone
        // when the item is chosen.
        const std::string id = ASites[i].first;
        connect(action, &QAction::triggered, this, [this, id] { RunHandler([&] { FController->ConnectSite(id); }); });
        // Each item goes in directly before the same separator and so after the one inserted
        // before it, which leaves them in the order of ASites.
        plik->insertAction(FRecentSitesEnd, action);
        FRecentSites.push_back(action);
    }
    FRecentSitesEnd->setVisible(!ASites.empty());
}

} // namespace plovik::app
