// A name server that answers late: a stack whose look-ups of names ending in ".slow"
// wait until they are released. For tests of what waits while a name is looked up.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stack/IdStackWindows.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

// A stack whose names ending in ".slow" take until the gate is raised (or 10 s) to look up and
// then stand for 127.0.0.1: a name server that answers late. Installed as StackClass by
// SlowNames, before any network component exists.
class SlowNameStack : public TIdStackWindows {
public:
    std::vector<std::string> SockHostAddresses(const std::string& AHostName) override
    {
        if (AHostName.size() < 5 || AHostName.compare(AHostName.size() - 5, 5, ".slow") != 0)
            return TIdStackWindows::SockHostAddresses(AHostName);
        ++Started();
        Gate().Wait(10000);
        ++Ended();
        return {"127.0.0.1"};
    }
    static std::atomic<int>& Started()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int>& Ended()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static Signal& Gate() { return *GateHolder(); }
    static std::unique_ptr<Signal>& GateHolder()
    {
        static std::unique_ptr<Signal> gate = std::make_unique<Signal>();
        return gate;
    }
};

// Installs SlowNameStack while it lives; at its end releases every look-up and waits
// (bounded) until they have ended, so that none outlives the test.
class SlowNames {
public:
    SlowNames() : FSaved(StackClass)
    {
        SlowNameStack::GateHolder() = std::make_unique<Signal>();
        StackClass = []() -> TIdStack* { return new SlowNameStack(); };
    }
    ~SlowNames()
    {
        SlowNameStack::Gate().Raise();
        for (int i = 0; i < 500 && SlowNameStack::Ended() < SlowNameStack::Started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StackClass = FSaved;
    }
    SlowNames(const SlowNames&) = delete;
    SlowNames& operator=(const SlowNames&) = delete;

private:
    TIdStackClass FSaved;
};

} // namespace plovik::test
