// The window under test: real widgets on the offscreen platform, the error report
// replaced by a recorder, and a pyftpdlib server on loopback.
#pragma once

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/qt/AboutWindow.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/LocalPane.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"
#include "app/qt/SettingsStore.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

// The window's classes, as the tests of the window name them.
using namespace plovik::app;

// The application object of the test program, on the offscreen platform unless
// another is asked for; it is destroyed after the last test.
QApplication& GuiApplication();
// Empties the private settings location of the test program's windows.
void ClearWindowSettings();

// A main window in a fresh local directory, with recorded errors and status lines.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApplication();
        // Every window starts as on a first run.
        ClearWindowSettings();
        char buffer[PATH_MAX];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        FOldDirectory = buffer;
        ASSERT_EQ(::chdir(Local.Path().c_str()), 0);
        SetErrorReporter([this](const std::string& AMessage) { Errors.push_back(AMessage); });
        // Questions are recorded and answered from Answers (button captions); with none
        // left a deletion is confirmed and any other question dismissed. The question
        // before a login in clear text is recorded and answered apart (most tests log in
        // to servers without TLS): PlainLoginQuestions, PlainLoginAnswer.
        SetQuestionAnswerer([this](const TQuestion& AQuestion) {
            std::string answer;
            // A question's check box ("for all") is set as CheckAnswer says.
            if (AQuestion.Checked != nullptr)
                *AQuestion.Checked = CheckAnswer;
            if (AQuestion.Caption == AppStrings::PlainLoginCaption) {
                PlainLoginQuestions.push_back(AQuestion);
                answer = PlainLoginAnswer;
            } else if (Questions.push_back(AQuestion); !Answers.empty()) {
                answer = Answers.front();
                Answers.erase(Answers.begin());
            } else if (AQuestion.Caption == AppStrings::DeleteCaption ||
                       AQuestion.Caption == AppStrings::DeleteDirectoryCaption ||
                       AQuestion.Caption == AppStrings::DeleteManyCaption) {
                answer = AppStrings::DeleteYes;
            }
            for (size_t i = 0; i < AQuestion.Buttons.size(); ++i)
                if (AQuestion.Buttons[i] == answer)
                    return static_cast<int>(i);
            return AQuestion.EscapeButton;
        });
        About = std::make_unique<TAboutWindow>();
        OpenWindow();
    }

    // A new window in place of the test's window; the stack of the network components
    // is chosen (StackClass) when the first of them is made, which a new window can be.
    void OpenWindow()
    {
        Window.reset();
        Window = std::make_unique<TMainWindow>();
        Window->SetAboutWindow(About.get());
        Window->Controller()->idFTP()->SetReadTimeout(10000);
        // Every text the status line shows.
        QObject::connect(Child<QStatusBar>("sBar"), &QStatusBar::messageChanged, Window.get(),
                         [this](const QString& AText) { Statuses.push_back(FromQ(AText)); });
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get(), 5000));
    }

    bool CheckAnswer = false;

    // Pumps the window until its transfer queue has no work left, what the queue's
    // workers reported last has reached the window and the panes show what the copies
    // changed; false if it is still busy after ATimeoutMs (a bound that only catches a hang).
    bool WaitQueueFinished(int ATimeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        TmForm* form = Window->Controller();
        const auto working = [form] {
            return form->Queue().HasWork() || form->QueueRefreshPending() || form->Busy();
        };
        // Until it stays quiet once the events already posted have run.
        do {
            while (working() && timer.elapsed() < ATimeoutMs)
                QTest::qWait(10);
            QCoreApplication::processEvents();
            QTest::qWait(0);
            QCoreApplication::processEvents();
        } while (working() && timer.elapsed() < ATimeoutMs);
        return !form->Queue().HasWork();
    }

    void TearDown() override
    {
        About.reset();
        Window.reset();
        SetErrorReporter(nullptr);
        SetQuestionAnswerer(nullptr);
        ASSERT_EQ(::chdir(FOldDirectory.c_str()), 0);
    }

    template <class T>
    T* Child(const char* AName)
    {
        T* child = Window->findChild<T*>(AName);
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }
    QAction* Action(const char* AName) { return Child<QAction>(AName); }

    void Type(const char* AField, const std::string& AText)
    {
        QLineEdit* edit = Child<QLineEdit>(AField);
        edit->clear();
        QTest::keyClicks(edit, ToQ(AText));
    }
    void Click(const char* AButton) { QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton); }

    // Types the server's address and the login, and presses "Połącz".
    void ConnectTo(plovik::test::FtpServer& AServer, const std::string& APassword = "secret")
    {
        Window->Controller()->idFTP()->SetPort(AServer.Port());
        Type("eHost", "127.0.0.1");
        Type("eLogin", AServer.User());
        Type("eHaslo", APassword);
        Click("bConnect");
    }

    // The texts of a list's rows (the first column), in the order shown.
    static std::vector<std::string> Texts(QAbstractItemView* AList)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < AList->model()->rowCount(); ++i)
            texts.push_back(FromQ(AList->model()->index(i, 0).data().toString()));
        return texts;
    }
    // The texts of the selected rows, in the order shown.
    static std::vector<std::string> Selected(QAbstractItemView* AList)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < AList->model()->rowCount(); ++i)
            if (AList->selectionModel()->isSelected(AList->model()->index(i, 0)))
                texts.push_back(FromQ(AList->model()->index(i, 0).data().toString()));
        return texts;
    }
    std::vector<std::string> RemoteTexts() { return Texts(Child<QAbstractItemView>("rList")); }
    // The rows of the remote list marked as directories, in the order shown.
    std::vector<std::string> RemoteDirectoryTexts()
    {
        QAbstractItemView* list = Child<QAbstractItemView>("rList");
        std::vector<std::string> texts;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (list->model()->index(i, 0).data(TMainWindow::RemoteDirectoryRole).toBool())
                texts.push_back(FromQ(list->model()->index(i, 0).data().toString()));
        return texts;
    }

    QPoint ItemCenter(QAbstractItemView* AList, const std::string& AText)
    {
        // Lets the list lay out entries it has just been given.
        QCoreApplication::processEvents();
        for (int i = 0; i < AList->model()->rowCount(); ++i) {
            const QModelIndex index = AList->model()->index(i, 0);
            if (FromQ(index.data().toString()) == AText) {
                AList->scrollTo(index);
                return AList->visualRect(index).center();
            }
        }
        ADD_FAILURE() << "no entry " << AText;
        return QPoint(-1, -1);
    }
    void ClickItem(const char* AList, const std::string& AText)
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCenter(list, AText));
    }
    void CtrlClickItem(const char* AList, const std::string& AText)
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, ItemCenter(list, AText));
    }
    void DoubleClickItem(const char* AList, const std::string& AText)
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        QPoint at = ItemCenter(list, AText);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // Runs AAction once from the message pump, as soon as ACondition holds (polled
    // at every pump; the window pumps during its commands).
    void WhenPumped(std::function<bool()> ACondition, std::function<void()> AAction)
    {
        auto poll = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> alive = poll;
        *poll = [alive, ACondition, AAction] {
            // The test that asked has ended: stop polling.
            auto self = alive.lock();
            if (!self)
                return;
            if (ACondition())
                AAction();
            else
                QTimer::singleShot(0, *self);
        };
        QTimer::singleShot(0, *poll);
        Pending.push_back(poll);
    }

    // The port the control connection's socket is connected to (a proxy's, through one).
    int ControlPeerPort()
    {
        TIdIOHandlerSocket* handler = Window->Controller()->idFTP()->SocketHandler();
        return handler != nullptr && handler->SocketBinding() != nullptr ? handler->SocketBinding()->RemotePort() : -1;
    }
    // The folder of the window's settings (and of sites.json).
    static std::string SettingsFolder()
    {
        TQtSettingsStore store;
        return FromQ(QFileInfo(store.Settings().fileName()).absolutePath());
    }
    // The files under AFolder that hold AText.
    static std::vector<std::string> FilesHolding(const std::string& AFolder, const std::string& AText)
    {
        std::vector<std::string> found;
        QDirIterator it(ToQ(AFolder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string path = FromQ(it.next());
            if (ReadFileBytes(path).find(AText) != std::string::npos)
                found.push_back(path);
        }
        return found;
    }

    std::string ScreenshotPath(const std::string& AName)
    {
        return FromQ(QCoreApplication::applicationDirPath()) + "/" + AName;
    }

    plovik::test::TempDir Local;
    std::vector<std::string> Errors;
    std::vector<TQuestion> Questions;
    std::vector<std::string> Answers;
    std::vector<TQuestion> PlainLoginQuestions;
    std::string PlainLoginAnswer = AppStrings::PlainLoginSend;
    std::vector<std::string> Statuses;
    std::unique_ptr<TMainWindow> Window;
    std::unique_ptr<TAboutWindow> About;
    std::vector<std::shared_ptr<std::function<void()>>> Pending;

private:
    std::string FOldDirectory;
};

// The items of a tab of the window's transfer queue, in the queue's order, as the
// window's thread has them.
inline std::vector<TTransferItem> QueueItems(TMainWindow& AWindow, TQueueTab ATab)
{
    TTransferQueue& queue = AWindow.Controller()->Queue();
    std::vector<TTransferItem> items;
    for (int64_t id : queue.Tab(ATab))
        if (const TQueueRow* row = queue.Row(id))
            items.push_back(row->Item);
    return items;
}

} // namespace plovik::test
