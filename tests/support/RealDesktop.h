// A desktop of the test's own for programs that need a real one: an X server (Xvfb) on
// a free display, and the accessibility bus (AT-SPI) on a private session bus, as a
// screen reader finds it. Each ends by its process id.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

#include "tests/support/RealKeyring.h"

namespace plovik::test {

// Xvfb on a display it picks itself; the constructor waits until it answers.
class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& AScreen = "1280x1024x24");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    // ":N"
    const std::string& Name() const { return FName; }

private:
    pid_t FPid = -1;
    std::string FName;
};

// at-spi-bus-launcher on ABus for ADisplay: it owns org.a11y.Bus there and runs the
// accessibility bus and its registry. The constructor waits until the name is owned.
class AccessibilityBus {
public:
    AccessibilityBus(const PrivateSessionBus& ABus, const XvfbDisplay& ADisplay);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;
    // What a program needs to be read over the bus, and a reader to find it: the display,
    // the session bus, the Qt bridge turned on, a runtime directory of the bus's own.
    std::map<std::string, std::string> Variables() const;

private:
    const PrivateSessionBus& FBus;
    const XvfbDisplay& FDisplay;
    TempDir FRuntime;
    pid_t FPid = -1;
};

} // namespace plovik::test
