// Records the events of network components in the order they fire, each as one short
// line, so that a test can compare the whole sequence:
//
//   "status:<text>"                   OnStatus (the status itself is kept in Events())
//   "begin:r:<max>", "begin:w:<max>"  OnWorkBegin, read or write
//   "work:r:<count>"                  OnWork, with the running count
//   "end:r"                           OnWorkEnd
//   "connected", "disconnected"       OnConnected, OnDisconnected
//
// One recorder may listen to several components; it replaces their handlers of these
// events and must outlive them. Events may come from another thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "connection/IdTCPClient.h"
#include "connection/IdTCPConnection.h"
#include "stack/IdComponent.h"

namespace plovik::test {

class EventRecorder {
public:
    enum class Kind { Status, WorkBegin, Work, WorkEnd, Connected, Disconnected };

    struct Event {
        Kind What;
        TObject* Sender;
        TIdStatus Status;     // Kind::Status
        TWorkMode Mode;       // the work events
        int64_t Count;        // Kind::WorkBegin: the expected total; Kind::Work: the running count
        std::string Text;     // Kind::Status: the status text
        std::string Line;     // the event as one line (see above)
    };

    // Status and work events; for a connection also OnDisconnected, for a client also
    // OnConnected.
    void Attach(TIdComponent& AComponent);
    void Attach(TIdTCPConnection& AConnection);
    void Attach(TIdTCPClient& AClient);
    // Only the status events, or only the work events.
    void AttachStatus(TIdComponent& AComponent);
    void AttachWork(TIdComponent& AComponent);

    std::vector<Event> Events() const;
    // Every line, in order.
    std::vector<std::string> Lines() const;
    // The lines that start with APrefix ("status:", "work:w", "disconnected").
    std::vector<std::string> Only(const std::string& APrefix) const;
    bool Has(const std::string& ALine) const;
    // The texts of the status events, in order.
    std::vector<std::string> StatusTexts() const;
    bool HasStatusText(const std::string& AText) const;
    bool HasStatus(TIdStatus AStatus) const;
    void Clear();

private:
    void Add(Event AEvent);

    mutable std::mutex FLock;
    std::vector<Event> FEvents;
};

} // namespace plovik::test
