/*
 * Collects the events that components raise during a test, so that the test can ask afterwards
 * what happened and in which order. Each Attach overload passes its object on to the one for the
 * base class and then adds its own handler, so a client ends up with all of them. The handlers
 * turn an event into a record with a ready text line and give it to Add, which appends it under
 * FLock. The queries take the same lock and return copies or a plain yes or no. The handlers hold
 * a pointer to the recorder, so it must outlive any event of the components attached to it.
 */
#include "tests/support/EventRecorder.h"

#include <algorithm>

namespace plovik::test {

namespace {

const char* ModeText(TWorkMode AMode) { return AMode == wmRead ? "r" : "w"; }

} // namespace

void EventRecorder::AttachStatus(TIdComponent& AComponent)
{
    AComponent.SetOnStatus([this](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
        Add({Kind::Status, ASender, AStatus, wmRead, 0, AText, "status:" + AText});
    });
}

void EventRecorder::AttachWork(TIdComponent& AComponent)
{
    // A read of 1024 bytes gives "begin:r:1024". hsStatusText only fills the status field here and
    // says nothing about the event.
    AComponent.SetOnWorkBegin([this](TObject* ASender, TWorkMode AMode, int64_t AMax) {
        Add({Kind::WorkBegin, ASender, hsStatusText, AMode, AMax, "",
             std::string("begin:") + ModeText(AMode) + ":" + std::to_string(AMax)});
    });
    AComponent.SetOnWork([this](TObject* ASender, TWorkMode AMode, int64_t ACount) {
        Add({Kind::Work, ASender, hsStatusText, AMode, ACount, "",
             std::string("work:") + ModeText(AMode) + ":" + std::to_string(ACount)});
    });
    AComponent.SetOnWorkEnd([this](TObject* ASender, TWorkMode AMode) {
        Add({Kind::WorkEnd, ASender, hsStatusText, AMode, 0, "", std::string("end:") + ModeText(AMode)});
    });
}

void EventRecorder::Attach(TIdComponent& AComponent)
{
    AttachStatus(AComponent);
    AttachWork(AComponent);
}

void EventRecorder::Attach(TIdTCPConnection& AConnection)
{
    // The cast picks the overload for the base class; without it this method would call itself
    // without end.
    Attach(static_cast<TIdComponent&>(AConnection));
    AConnection.SetOnDisconnected(
        [this](TObject* ASender) { Add({Kind::Disconnected, ASender, hsStatusText, wmRead, 0, "", "disconnected"}); });
}

void EventRecorder::Attach(TIdTCPClient& AClient)
{
    Attach(static_cast<TIdTCPConnection&>(AClient));
    AClient.SetOnConnected(
        [this](TObject* ASender) { Add({Kind::Connected, ASender, hsStatusText, wmRead, 0, "", "connected"}); });
}

void EventRecorder::Add(Event AEvent)
{
    std::lock_guard<std::mutex> guard(FLock);
    FEvents.push_back(std::move(AEvent));
}

std::vector<EventRecorder::Event> EventRecorder::Events() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FEvents;
}

std::vector<std::string> EventRecorder::Lines() const
{
    // An empty prefix fits every line. No lock is taken here because Only takes it, and a
    // std::mutex must not be locked twice by one thread.
    return Only("");
}

std::vector<std::string> EventRecorder::Only(const std::string& APrefix) const
{
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> r;
    // Searching back from position 0 can match only at the start, so "work:r" finds "work:r:512"
    // but not "end:r".
    for (const Event& e : FEvents)
        if (e.Line.rfind(APrefix, 0) == 0)
            r.push_back(e.Line);
    return r;
}

bool EventRecorder::Has(const std::string& ALine) const
{
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
}

std::vector<std::string> EventRecorder::StatusTexts() const
{
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> r;
    for (const Event& e : FEvents)
        if (e.What == Kind::Status)
            r.push_back(e.Text);
    return r;
}

bool EventRecorder::HasStatusText(const std::string& AText) const
{
    const std::vector<std::string> texts = StatusTexts();
    return std::find(texts.begin(), texts.end(), AText) != texts.end();
}

bool EventRecorder::HasStatus(TIdStatus AStatus) const
{
    std::lock_guard<std::mutex> guard(FLock);
    // The kind is tested first because other events carry hsStatusText as a filler and would
    // otherwise count as that status.
    return std::any_of(FEvents.begin(), FEvents.end(),
                       [AStatus](const Event& e) { return e.What == Kind::Status && e.Status == AStatus; });
}

void EventRecorder::Clear()
{
    // Only the records go; the handlers stay attached, and later events are recorded again.
    std::lock_guard<std::mutex> guard(FLock);
    FEvents.clear();
}

} // namespace plovik::test
