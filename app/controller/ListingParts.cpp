/*
 * Turns a machine listing into pane entries while its bytes still arrive. Write gathers text in
 * FTail and, once there is enough, cuts it after the last line end and has Start give the whole
 * lines to a thread. Finish parses what is left, waits for the threads and joins the results in
 * the listing's order. A thread touches only its own part and keeps there what it throws, for
 * Finish to rethrow.
 */
#include "app/controller/ListingParts.h"

#include <algorithm>
#include <utility>

#include "app/controller/AppStrings.h"
#include "app/controller/PaneEntries.h"
#include "ftp/IdFTPMachineList.h"
#include "transfer/FtpFileServer.h"

namespace plovik::app {

TPaneListing ListingPart(std::string_view AText, std::vector<uint8_t>& VState)
{
    const std::vector<std::string_view> lines = MachineListingLines(AText);
    TPaneListing part;
    // The names take a part of each line: room for half of them, of which only what is
    // written takes memory.
    part.Reserve(lines.size(), AText.size() / 2);
    VState.assign(lines.size(), 0);
    // A directory has few permission texts: each is turned into its shown form once.
    std::string raw, shown;
    TMachineListFacts facts;
    for (size_t i = 0; i < lines.size(); ++i) {
        ReadMachineListFacts(lines[i], facts);
        const uint8_t kind = facts.Kind;
        // A skipped line keeps state 0, so VState can be longer than the listing: its indexes are
        // those of lines, not of entries.
        if (kind == fekCurrentDirectory || kind == fekParentDirectory || facts.Name.empty() ||
            facts.Name == AppStrings::ParentEntry)
            continue;
        const TServerEntryView entry = ServerEntryViewOf(facts);
        if (entry.Permissions != raw) {
            raw = entry.Permissions;
            shown = PermissionsText(raw);
        }
        part.Add(entry.Name, entry.Kind, entry.Size, entry.ModifiedTime, shown, entry.Owner, entry.Group);
        VState[i] = kind != fekDirectory && kind != fekFile && kind != fekOther ? 2 : 1;
    }
    return part;
}

TListingParts::~TListingParts() { JoinAll(); }

int64_t TListingParts::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    FTail.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    FReceived += ACount;
    if (FTail.size() >= KPartBytes) {
        // A part must not split a line: without a line end the text stays in FTail and grows until
        // one comes.
        const size_t end = FTail.rfind('\n');
        if (end != std::string::npos) {
            std::string rest = FTail.substr(end + 1);
            FTail.resize(end + 1);
            Start(std::move(FTail));
            FTail = std::move(rest);
            FTail.reserve(KPartBytes + (size_t(1) << 16));
        }
    }
    return ACount;
}

// Written only at its end: the position is the count received.
int64_t TListingParts::Seek(int64_t, TSeekOrigin) { return FReceived; }

void TListingParts::Start(std::string AText)
{
    // Parts from FJoined on are not joined yet. With five parts and FJoined at 2, three are out,
    // so the part at index 2 is awaited before a sixth starts.
    while (FParts.size() - FJoined >= KWorkers)
        FParts[FJoined++].Worker.join();
    // The thread keeps a reference to its part: a deque leaves its elements in place when it grows
    // at the end, where a vector could move them.
    TPart& part = FParts.emplace_back();
    part.Text = std::move(AText);
    part.Worker = std::thread([&part] {
        try {
            part.Listing = ListingPart(part.Text, part.State);
        } catch (...) {
            // An exception that left the thread's function would end the program.
            part.Failure = std::current_exception();
        }
        std::string().swap(part.Text);
    });
}

void TListingParts::JoinAll()
{
    // A part whose thread failed to start has nothing to join.
    for (; FJoined < FParts.size(); ++FJoined)
        if (FParts[FJoined].Worker.joinable())
            FParts[FJoined].Worker.join();
}

TPaneListing TListingParts::Finish(std::vector<uint8_t>& VStates)
{
    // The rest in parts of whole lines on several threads when it is big (each begins
    // after a line's end), else here.
    const std::string_view text(FTail);
    const size_t parts = text.size() < (size_t(1) << 19) ? 1 : 4;
    std::vector<size_t> bounds{0};
    for (size_t part = 1; part < parts; ++part) {
        // Each cut moves on to the next line end: in 800,000 bytes the first search begins at
        // 200,000. Starting no earlier than the last bound keeps the bounds in order when one line
        // spans several quarters; the parts between are then empty.
        const size_t end = text.find('\n', std::max(bounds.back(), text.size() * part / parts));
        bounds.push_back(end == std::string_view::npos ? text.size() : end + 1);
    }
    bounds.push_back(text.size());
    std::vector<TPaneListing> rest(parts);
    std::vector<std::vector<uint8_t>> states(parts);
    std::vector<std::exception_ptr> failures(parts);
    const auto parse = [&](size_t APart) {
        try {
            rest[APart] = ListingPart(text.substr(bounds[APart], bounds[APart + 1] - bounds[APart]), states[APart]);
        } catch (...) {
            failures[APart] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    for (size_t part = 1; part < parts; ++part)
        workers.emplace_back(parse, part);
    // The calling thread takes the first part itself, so a small rest starts no thread.
    parse(0);
    for (std::thread& worker : workers)
        worker.join();
    // Failures and results may be read only after every thread has ended. The parts handed off
    // earlier are checked first, since their lines come first.
    JoinAll();
    for (const TPart& part : FParts)
        if (part.Failure)
            std::rethrow_exception(part.Failure);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    // The text view points into FTail, which can go only now that parsing is over.
    std::string().swap(FTail);
    std::vector<TPaneListing> listings;
    listings.reserve(FParts.size() + parts);
    VStates.clear();
    for (TPart& part : FParts) {
        VStates.insert(VStates.end(), part.State.begin(), part.State.end());
        listings.push_back(std::move(part.Listing));
    }
    // FJoined is an index into FParts, so the two are reset together.
    FParts.clear();
    FJoined = 0;
    for (size_t part = 0; part < parts; ++part) {
        VStates.insert(VStates.end(), states[part].begin(), states[part].end());
        listings.push_back(std::move(rest[part]));
    }
    return TPaneListing::Joined(std::move(listings));
}

} // namespace plovik::app
