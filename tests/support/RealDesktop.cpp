#include "tests/support/RealDesktop.h"

#include <chrono>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/SysUtils.h"
#include "tests/support/Processes.h"

namespace plovik::test {

XvfbDisplay::XvfbDisplay(const std::string& AScreen)
{
    // Xvfb picks a free display itself and writes its number on its standard output.
    TChild child = StartChild({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", AScreen, "-nolisten", "tcp"},
                              EnvironmentWith({}));
    ::close(child.In);
    FPid = child.Pid;
    const std::string number = ReadUntil(child.Out, std::chrono::steady_clock::now() + std::chrono::seconds(20), "\n");
    ::close(child.Out);
    if (number.find('\n') == std::string::npos) {
        StopProcess(FPid);
        throw std::runtime_error("Xvfb did not start (package xvfb)");
    }
    FName = ":" + Trim(number);
}

XvfbDisplay::~XvfbDisplay() { StopProcess(FPid); }

AccessibilityBus::AccessibilityBus(const PrivateSessionBus& ABus, const XvfbDisplay& ADisplay)
    : FBus(ABus), FDisplay(ADisplay)
{
    ::chmod(FRuntime.Path().c_str(), 0700);
    TChild child =
        StartChild({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, EnvironmentWith(Variables()));
    ::close(child.In);
    ::close(child.Out);
    FPid = child.Pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FBus.HasOwner("org.a11y.Bus")) {
        if (std::chrono::steady_clock::now() >= deadline) {
            StopProcess(FPid);
            throw std::runtime_error("at-spi-bus-launcher did not come onto the bus (package at-spi2-core)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The launcher ends the accessibility bus it started when it goes.
AccessibilityBus::~AccessibilityBus() { StopProcess(FPid); }

std::map<std::string, std::string> AccessibilityBus::Variables() const
{
    return {{"DISPLAY", FDisplay.Name()},
            {"DBUS_SESSION_BUS_ADDRESS", FBus.Address()},
            {"XDG_RUNTIME_DIR", FRuntime.Path()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            // A reader asks the bus for its address; the variable of another session must
            // not lead it elsewhere.
            {"AT_SPI_BUS_ADDRESS", ""}};
}

} // namespace plovik::test
