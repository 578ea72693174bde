// TmForm's entry commands: the remote list read and ordered, the panes' selection,
// entering a directory or "[..]" by a double click, and the refresh of both panes.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <thread>

#include "app/controller/AppStrings.h"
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
        std::vector<TPaneEntry> entries = ReadRemoteEntries(settled);
        ShowRemoteEntries(std::move(entries), std::move(settled));
    }
    FView->RefreshLocalList();
    CompareAfterRefresh();
}

void TmForm::ShowRemoteEntries(std::vector<TPaneEntry> AEntries, std::vector<uint8_t> ASettled)
{
    FRemoteEntries = std::make_shared<const std::vector<TPaneEntry>>(std::move(AEntries));
    // The kinds the listing settles are learned on a thread of their own while the list
    // takes the entries (its order of names takes the longest): both only read them,
    // and nothing else uses the learned kinds until the refresh is over.
    std::thread learner([this, listing = FRemoteEntries, settled = std::move(ASettled), directory = FRemoteDirectory] {
        for (size_t i = 0; i < settled.size() && i < listing->size(); ++i)
            if (settled[i] != 0)
                FKinds.Learn(directory, (*listing)[i].Name, (*listing)[i].Kind == sekDirectory ? ekDirectory : ekFile);
    });
    try {
        FRemoteItems.Clear();
        for (const TPaneEntry& entry : *FRemoteEntries)
            FRemoteItems.Add(entry.Name);
        FView->SetRemoteEntries(FRemoteEntries);
        FView->SetRemoteCaption(FRemoteDirectory);
    } catch (...) {
        learner.join();
        throw;
    }
    learner.join();
}

std::vector<TPaneEntry> TmForm::ReadRemoteEntries(std::vector<uint8_t>& VSettled)
{
    // Once the server is known to have MLSD (its FEAT answer, asked by a copy or a
    // deletion, or for the details view), the listing names each entry's kind and
    // details: every directory gets its mark without being entered. Until then, and on
    // other servers, names by NLST (FEAT is not asked for a refresh alone in the list
    // view: its command sequence stays as it was).
    if (FListDetails)
        FidFTP->RequestFeatures();
    std::vector<TPaneEntry> entries;
    // Entries of a kind the listing does not settle (NLST, links): what a CWD found.
    std::vector<size_t> unsettled;
    const auto listed = [](const std::string& AName) { return AName != AppStrings::ParentEntry; };
    if (FidFTP->Features().Known() && FidFTP->Features().Has("MLST")) {
        // The listing is read in place from the received bytes: no line or listing item
        // is copied out of it, and only the entries are made. A big one is parsed in
        // parts on several threads. Every line is checked before the list changes; a
        // malformed one fails the refresh (the first in the listing's order) and the
        // pane stays as it was.
        std::string text = FidFTP->MachineListText(std::string());
        std::vector<std::string_view> lines = MachineListingLines(text);
        const size_t count = lines.size();
        const size_t parts = count < 20000 ? 1 : 4;
        // Line i gives entries[i] when it is one to show (state 1), or one whose kind a
        // CWD may know better (2); 0 leaves it out.
        entries.reserve(count + 1);
        entries.resize(count);
        std::vector<uint8_t> state(count, 0);
        std::vector<std::exception_ptr> failures(parts);
        const auto parse = [&](size_t APart) {
            try {
                TMachineListFacts facts;
                for (size_t i = count * APart / parts; i < count * (APart + 1) / parts; ++i) {
                    ReadMachineListFacts(lines[i], facts);
                    const uint8_t kind = facts.Kind;
                    if (kind == fekCurrentDirectory || kind == fekParentDirectory || facts.Name.empty() ||
                        facts.Name == AppStrings::ParentEntry)
                        continue;
                    entries[i] = ServerEntryOf(facts);
                    entries[i].Permissions = PermissionsText(entries[i].Permissions);
                    state[i] = kind != fekDirectory && kind != fekFile && kind != fekOther ? 2 : 1;
                }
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
        std::vector<std::string_view>().swap(lines);
        std::string().swap(text);
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            if (state[i] == 0)
                continue;
            if (state[i] == 2)
                unsettled.push_back(kept);
            if (kept != i)
                entries[kept] = std::move(entries[i]);
            ++kept;
        }
        entries.resize(kept);
    } else {
        TStringList names;
        FidFTP->ListDirectory(&names, std::string(), false);
        entries.reserve(static_cast<size_t>(names.Count()) + 1);
        for (const std::string& name : names.Lines())
            if (listed(name)) {
                unsettled.push_back(entries.size());
                entries.push_back(PaneEntryNamed(name, sekFile));
            }
    }
    CheckStop();
    FRemoteDirectory = FidFTP->CurrentDirectory();
    // A link may lead to either: what a CWD found stays, and a listed kind is learned
    // (VSettled[i] != 0: by the caller, once the entries are in their final order).
    std::vector<uint8_t> settled(entries.size(), 1);
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        TPaneEntry& entry = entries[i];
        if (next < unsettled.size() && unsettled[next] == i) {
            ++next;
            settled[i] = 0;
            if (FKinds.Kind(FRemoteDirectory, entry.Name) == ekDirectory)
                entry.Kind = sekDirectory;
        }
    }
    std::vector<TPaneEntry> ordered = OrderRemoteEntries(std::move(entries), &settled);
    VSettled = std::move(settled);
    return ordered;
}

std::vector<TPaneEntry> TmForm::OrderRemoteEntries(std::vector<TPaneEntry> AEntries, std::vector<uint8_t>* VSettled) const
{
    std::vector<TPaneEntry>& entries = AEntries;
    // "[..]" first; then, unless the view orders them, the directories known as such and
    // then the rest, each in the window's order of names (by default the listing's
    // names with case ignored).
    if (!FSortedByView) {
        std::vector<size_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto less = [&](size_t A, size_t B) {
            const bool directoryA = IsPaneDirectory(entries[A]), directoryB = IsPaneDirectory(entries[B]);
            if (directoryA != directoryB)
                return directoryA;
            return FNameOrder ? FNameOrder(entries[A].Name, entries[B].Name)
                              : CompareText(entries[A].Name, entries[B].Name) < 0;
        };
        std::stable_sort(order.begin(), order.end(), less);
        std::vector<TPaneEntry> sorted;
        sorted.reserve(entries.size() + 1);
        std::vector<uint8_t> sortedSettled;
        if (VSettled != nullptr)
            sortedSettled.reserve(entries.size() + 1);
        for (size_t i : order) {
            sorted.push_back(std::move(entries[i]));
            if (VSettled != nullptr)
                sortedSettled.push_back((*VSettled)[i]);
        }
        entries = std::move(sorted);
        if (VSettled != nullptr)
            *VSettled = std::move(sortedSettled);
    }
    entries.insert(entries.begin(), PaneEntryNamed(AppStrings::ParentEntry, sekDirectory));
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
