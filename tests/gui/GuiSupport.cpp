// The one application object of the window tests.
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

#include "tests/gui/GuiSupport.h"

#include "app/qt/SettingsStore.h"

namespace plovik::test {

namespace {

std::unique_ptr<TPlovikApplication>& Application()
{
    static std::unique_ptr<TPlovikApplication> application;
    return application;
}

// Ends the application after the last test, while Qt's own statics still exist.
class GuiEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Application().reset(); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

QApplication& GuiApplication()
{
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    if (!Application()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        Application() = std::make_unique<TPlovikApplication>(argc, argv);
        // The windows' settings go to a directory of the test program's own, never to
        // the user's.
        static TempDir settings;
        // A test that runs in a process of its own may be given the directory to use.
        const QString given = qEnvironmentVariable("PLOVIK_TEST_SETTINGS_DIR");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, given.isEmpty() ? ToQ(settings.Path()) : given);
    }
    return *Application();
}

void ClearWindowSettings()
{
    TQtSettingsStore store;
    store.Settings().clear();
    store.Settings().sync();
    // The saved sites beside them.
    QFile::remove(QFileInfo(store.Settings().fileName()).absolutePath() + "/sites.json");
}

} // namespace plovik::test
