// Name servers for the tests, as stacks installed in StackClass: one whose look-ups of
// names ending in ".slow" wait until they are released (for tests of what waits while a
// name is looked up), and one whose names ending in ".test" stand for addresses the test
// sets (for names of several addresses, without a hosts file or a network).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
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
        WaitUntil([] { return SlowNameStack::Ended() >= SlowNameStack::Started(); }, 5000);
        StackClass = FSaved;
    }
    SlowNames(const SlowNames&) = delete;
    SlowNames& operator=(const SlowNames&) = delete;

private:
    TIdStackClass FSaved;
};

// A stack whose names ending in ".test" give the addresses set for them in FixedNames, in
// that order; one not set is not found, as a name server would say. Other names go to the
// system.
class FixedNameStack : public TIdStackWindows {
public:
    std::vector<std::string> SockHostAddresses(const std::string& AHostName) override
    {
        if (AHostName.size() < 5 || AHostName.compare(AHostName.size() - 5, 5, ".test") != 0)
            return TIdStackWindows::SockHostAddresses(AHostName);
        const auto found = Table().find(AHostName);
        if (found == Table().end()) {
            SetLastErrorCode(Id_WSAHOST_NOT_FOUND);
            RaiseSocketFailure(Id_WSAHOST_NOT_FOUND);
        }
        return found->second;
    }
    static std::map<std::string, std::vector<std::string>>& Table()
    {
        static std::map<std::string, std::vector<std::string>> table;
        return table;
    }
};

// Installs FixedNameStack while it lives, with ANames: {"dual.test", {"::1",
// "127.0.0.1"}}. No network component may exist when it starts or ends, since the stack
// is made with the first and goes with the last.
class FixedNames {
public:
    explicit FixedNames(std::map<std::string, std::vector<std::string>> ANames) : FSaved(StackClass)
    {
        FixedNameStack::Table() = std::move(ANames);
        StackClass = []() -> TIdStack* { return new FixedNameStack(); };
    }
    ~FixedNames()
    {
        StackClass = FSaved;
        FixedNameStack::Table().clear();
    }
    // Changes the addresses of AName from now on.
    void Set(const std::string& AName, std::vector<std::string> AAddresses)
    {
        FixedNameStack::Table()[AName] = std::move(AAddresses);
    }
    FixedNames(const FixedNames&) = delete;
    FixedNames& operator=(const FixedNames&) = delete;

private:
    TIdStackClass FSaved;
};

} // namespace plovik::test
