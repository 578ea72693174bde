// TmForm's entry commands: the remote list read and ordered, the panes' selection,
// entering a directory or "[..]" by a double click, and the refresh of both panes.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <thread>

#include "app/controller/AppStrings.h"
#include "app/controller/PaneListing.h"
#include "base/IdException.h"
#include "ftp/IdFTPMachineList.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

namespace plovik::app {

// ---- Remote pane ----

void TmForm::RefreshList()
{
    if (FRemote != nullptr) {
        RemoteList(FRemoteDirectory);
        FView->RefreshLocalList();
        CompareAfterRefresh();
        return;
    }
    if (FidFTP->IsConnected()) {
        std::vector<uint8_t> settled;
        TPaneListing entries = ReadRemoteEntries(settled);
        ShowRemoteEntries(std::move(entries), std::move(settled));
    }
    FView->RefreshLocalList();
    CompareAfterRefresh();
}

void TmForm::ShowRemoteEntries(TPaneListing AEntries, std::vector<uint8_t> ASettled)
{
    FRemoteEntries = std::make_shared<const TPaneListing>(std::move(AEntries));
    // The kinds the listing settles are read from the listing itself when asked for.
    FKinds.LearnListing(FRemoteDirectory, FRemoteEntries, std::move(ASettled));
    FRemoteItems.Assign(FRemoteEntries);
    FView->SetRemoteEntries(FRemoteEntries);
    FView->SetRemoteCaption(FRemoteDirectory);
    // A big listing leaves its received bytes and the list's sort keys freed on several
    // threads' heaps: given back, the next listing is received beside this one alone.
    if (FRemoteEntries->size() >= 20000)
        ReleaseFreedMemory();
}

namespace {

// The entries of one part of a machine listing (whole lines), read in place. VState
// says what became of each line: 0 left out, 1 an entry, 2 one whose kind a CWD may
// know better.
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

} // namespace

TPaneListing TmForm::ReadRemoteEntries(std::vector<uint8_t>& VSettled)
{
    // Once the server is known to have MLSD (its FEAT answer, asked by a copy or a
    // deletion, or for the details view), the listing names each entry's kind and
    // details: every directory gets its mark without being entered. Until then, and on
    // other servers, names by NLST (FEAT is not asked for a refresh alone in the list
    // view: its command sequence stays as it was).
    if (FListDetails)
        FidFTP->RequestFeatures();
    TPaneListing entries;
    // Entries of a kind the listing does not settle (NLST, links): what a CWD found.
    std::vector<size_t> unsettled;
    const auto listed = [](const std::string& AName) { return AName != AppStrings::ParentEntry; };
    if (FidFTP->Features().Known() && FidFTP->Features().Has("MLST")) {
        // The listing is read in place from the received bytes: no line or listing item
        // is copied out of it, and only the entries are made. A big one is parsed in
        // parts on several threads. Every line is checked before the list changes; a
        // malformed one fails the refresh (the first in the listing's order) and the
        // pane stays as it was.
        std::unique_ptr<TMemoryStream> data = FidFTP->MachineListData(std::string());
        const std::string_view text(reinterpret_cast<const char*>(data->Memory()), static_cast<size_t>(data->Size()));
        // Parts of whole lines: each begins after a line's end.
        const size_t parts = text.size() < (size_t(1) << 19) ? 1 : 4;
        std::vector<size_t> bounds{0};
        for (size_t part = 1; part < parts; ++part) {
            const size_t end = text.find('\n', std::max(bounds.back(), text.size() * part / parts));
            bounds.push_back(end == std::string_view::npos ? text.size() : end + 1);
        }
        bounds.push_back(text.size());
        std::vector<TPaneListing> listings(parts);
        std::vector<std::vector<uint8_t>> states(parts);
        std::vector<std::exception_ptr> failures(parts);
        const auto parse = [&](size_t APart) {
            try {
                listings[APart] = ListingPart(text.substr(bounds[APart], bounds[APart + 1] - bounds[APart]), states[APart]);
            } catch (...) {
                failures[APart] = std::current_exception();
            }
        };
        std::vector<std::thread> workers;
        for (size_t part = 1; part < parts; ++part)
            workers.emplace_back(parse, part);
        parse(0);
        for (std::thread& worker : workers)
            worker.join();
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
        // The received bytes are not needed any more: freed before the entries are ordered.
        data.reset();
        size_t kept = 0;
        for (size_t part = 0; part < parts; ++part)
            for (uint8_t state : states[part])
                if (state != 0) {
                    if (state == 2)
                        unsettled.push_back(kept);
                    ++kept;
                }
        entries = TPaneListing::Joined(std::move(listings));
    } else {
        TStringList names;
        FidFTP->ListDirectory(&names, std::string(), false);
        for (const std::string& name : names.Lines())
            if (listed(name)) {
                unsettled.push_back(entries.size());
                entries.Add(name, sekFile);
            }
    }
    CheckStop();
    FRemoteDirectory = FidFTP->CurrentDirectory();
    // A link may lead to either: what a CWD found stays, and a listed kind is learned
    // (VSettled[i] != 0: by the caller, once the entries are in their final order).
    std::vector<uint8_t> settled(entries.size(), 1);
    for (size_t i : unsettled) {
        settled[i] = 0;
        if (FKinds.Kind(FRemoteDirectory, std::string(entries.Name(i))) == ekDirectory)
            entries.SetKind(i, sekDirectory);
    }
    TPaneListing ordered = OrderRemoteEntries(std::move(entries), &settled);
    VSettled = std::move(settled);
    return ordered;
}

TPaneListing TmForm::OrderRemoteEntries(TPaneListing AEntries, std::vector<uint8_t>* VSettled) const
{
    TPaneListing& entries = AEntries;
    // "[..]" first; then, unless the view orders them, the directories known as such and
    // then the rest, each in the window's order of names (by default the listing's
    // names with case ignored).
    if (!FSortedByView) {
        std::vector<uint32_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<uint32_t>(i);
        const auto less = [&](uint32_t A, uint32_t B) {
            const bool directoryA = entries.IsDirectory(A), directoryB = entries.IsDirectory(B);
            if (directoryA != directoryB)
                return directoryA;
            if (!FNameOrder)
                return CompareText(entries.Name(A), entries.Name(B)) < 0;
            return FNameOrder(std::string(entries.Name(A)), std::string(entries.Name(B)));
        };
        std::stable_sort(order.begin(), order.end(), less);
        entries.Reorder(order);
        if (VSettled != nullptr) {
            std::vector<uint8_t> sortedSettled;
            sortedSettled.reserve(order.size() + 1);
            for (uint32_t i : order)
                sortedSettled.push_back((*VSettled)[i]);
            *VSettled = std::move(sortedSettled);
        }
    }
    entries.Prepend(PaneEntryNamed(AppStrings::ParentEntry, sekDirectory));
    if (VSettled != nullptr)
        VSettled->insert(VSettled->begin(), 0);
    return std::move(entries);
}

std::vector<std::string> TmForm::SelectedRemoteEntries() const
{
    std::vector<std::string> names;
    for (int index : FView->RemoteItemIndexes())
        names.push_back(FRemoteItems.Strings(index));
    if (names.empty())
        names.push_back(SelectedRemoteEntry());
    return names;
}

std::vector<TLocalEntry> TmForm::SelectedLocalEntries()
{
    std::vector<TLocalEntry> entries = FView->LocalSelection();
    if (entries.empty())
        entries.push_back({SelectedLocalEntry(), false});
    return entries;
}

std::string TmForm::SelectedRemoteEntry() const { return FRemoteItems.Strings(FView->RemoteItemIndex()); }

std::string TmForm::SelectedLocalEntry()
{
    TStringList items;
    for (const auto& item : FView->LocalItems())
        items.Add(item);
    return items.Strings(FView->LocalItemIndex());
}

std::string TmForm::SelectedLocalPath()
{
    std::vector<std::string> items = FView->LocalItems();
    int index = FView->LocalItemIndex();
    if (index < 0 || index >= static_cast<int>(items.size()))
        return std::string();
    return JoinPath(FView->LocalDirectory(), items[static_cast<size_t>(index)]);
}

void TmForm::rListDblClick()
{
    RunCommand([this] {
        const std::string before = FRemoteDirectory;
        const int index = FView->RemoteItemIndex();
        const std::string entry = index >= 0 && index < FRemoteItems.Count() ? FRemoteItems.Strings(index) : "";
        Navigate();
        FollowRemoteMove(before, entry);
    });
}

// Remote paths are the working directory, "/" and the name, joined as they stand: at
// the root that gives "//name", which servers take as "/name".
void TmForm::Navigate()
{
    if (FRemote != nullptr) {
        RemoteNavigate();
        return;
    }
    try {
        std::string entry = SelectedRemoteEntry();
        if (entry == AppStrings::ParentEntry) {
            FidFTP->ChangeToParent();
        } else {
            std::string directory = FidFTP->CurrentDirectory();
            const std::string path = directory + "/" + entry;
            try {
                FidFTP->ChangeDirectory(path);
            } catch (const EIdProtocolReplyError& e) {
                // A permanent refusal: not a directory that can be entered.
                if (e.ReplyCode() >= 500)
                    FKinds.Learn(path, ekFile);
                throw;
            }
            FKinds.Learn(path, ekDirectory);
        }
        CheckStop();
        RefreshList();
    } catch (const ECommandStopped&) {
        throw;
    } catch (...) {
        // Navigation fails silently (a file name, a refused directory, no connection).
    }
}

void TmForm::SetListDetails(bool AValue)
{
    FListDetails = AValue;
    if (AValue && !FBusy && FidFTP->IsConnected() && !FidFTP->Features().Known())
        RunCommand([this] { RefreshList(); });
}

// ---- Refresh ----

void TmForm::RefreshBothPanes()
{
    RefreshList();
    FView->RefreshLocalDirectories();
}

void TmForm::Odswiez1Click()
{
    RunCommand([this] { RefreshBothPanes(); });
}

} // namespace plovik::app
