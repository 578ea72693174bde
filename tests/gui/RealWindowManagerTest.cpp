// The program under a real X server (Xvfb) with a real window manager (openbox), as a
// user runs it: at twice the scale on a 1280 x 1024 screen the window shrinks to fit, and
// the frame the manager draws around it (title bar included) stays on the screen too.
// Offscreen there is no frame, so only a real manager can show this.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/SysUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/RealDesktop.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

namespace {

// A child process started with AArguments and AEnvironment (on top of this one's),
// killed and reaped when it goes.
class Child {
public:
    Child(const std::vector<std::string>& AArguments, const std::vector<std::string>& AEnvironment)
    {
        FPid = ::fork();
        if (FPid == 0) {
            for (const std::string& e : AEnvironment)
                ::putenv(const_cast<char*>(e.c_str()));
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : AArguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { plovik::test::StopProcess(FPid); }
    bool Started() const { return FPid > 0; }
    // It has ended (and is reaped).
    bool Ended()
    {
        int status;
        if (FPid > 0 && ::waitpid(FPid, &status, WNOHANG) == FPid)
            FPid = -1;
        return FPid <= 0;
    }

private:
    pid_t FPid = -1;
};

// What a command printed on its standard output.
std::string Output(const std::string& ACommand)
{
    std::string out;
    if (FILE* p = ::popen(ACommand.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

struct Rect {
    long X = 0, Y = 0, Width = 0, Height = 0;
};

std::optional<long> Field(const std::string& AText, const char* AName)
{
    std::smatch m;
    if (!std::regex_search(AText, m, std::regex(std::string(AName) + ":\\s+(-?[0-9]+)")))
        return std::nullopt;
    return std::stol(m[1]);
}

// The frame that the window manager put around the window titled "Plovik", once there is
// one: the window's parent below the root.
std::optional<Rect> PlovikFrame(const std::string& ADisplay)
{
    const std::string env = "DISPLAY=" + ADisplay + " ";
    const std::string id = plovik::Trim(Output(env + "xdotool search --onlyvisible --name '^Plovik$' 2>/dev/null | head -1"));
    if (id.empty())
        return std::nullopt;
    const std::string tree = Output(env + "xwininfo -id " + id + " -tree 2>/dev/null");
    const std::string root = Output(env + "xwininfo -root 2>/dev/null");
    std::smatch m, r;
    if (!std::regex_search(tree, m, std::regex("Parent window id: (0x[0-9a-f]+)")) ||
        !std::regex_search(root, r, std::regex("Window id: (0x[0-9a-f]+)")) || m[1] == r[1])
        return std::nullopt; // not framed (yet)
    const std::string frame = Output(env + "xwininfo -id " + std::string(m[1]) + " 2>/dev/null");
    const auto x = Field(frame, "Absolute upper-left X"), y = Field(frame, "Absolute upper-left Y");
    const auto w = Field(frame, "Width"), h = Field(frame, "Height");
    if (!x || !y || !w || !h)
        return std::nullopt;
    return Rect{*x, *y, *w, *h};
}

bool OnScreen(const Rect& AFrame)
{
    return AFrame.X >= 0 && AFrame.Y >= 0 && AFrame.X + AFrame.Width <= 1280 && AFrame.Y + AFrame.Height <= 1024;
}

} // namespace

TEST(RealWindowManager, AtTwiceTheScaleTheWholeFrameFitsTheScreen)
{
    plovik::test::XvfbDisplay xvfb;
    const std::string display = xvfb.Name();

    // Under load the manager may find the new display refusing it and end at once: it is
    // started again then, until it manages the screen.
    std::unique_ptr<Child> manager;
    int starts = 0;
    ASSERT_TRUE(plovik::test::WaitUntil(
        [&] {
            if (!manager || manager->Ended()) {
                manager = std::make_unique<Child>(std::vector<std::string>{"openbox"},
                                                  std::vector<std::string>{"DISPLAY=" + display});
                ++starts;
            }
            return Output("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                   std::string::npos;
        },
        20000))
        << "openbox did not start (packages openbox, x11-utils), started " << starts << " times";

    plovik::test::TempDir config;
    Child program({PLOVIK_PROGRAM},
                  {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=2", "XDG_CONFIG_HOME=" + config.Path()});
    std::optional<Rect> frame;
    const bool fits = plovik::test::WaitUntil(
        [&] {
            frame = PlovikFrame(display);
            return frame && OnScreen(*frame);
        },
        20000);
    ASSERT_TRUE(frame.has_value()) << "no framed window titled Plovik (package xdotool)";
    EXPECT_TRUE(fits) << "frame " << frame->Width << "x" << frame->Height << " at " << frame->X << "," << frame->Y;
    // Shrunk to the screen, not left at its own size.
    EXPECT_GT(frame->Height, 900);
}
