// TmForm's entry commands: the remote list read and ordered, the panes' selection,
// entering a directory or "[..]" by a double click, and the refresh of both panes.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>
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
        return;
    }
    if (FidFTP->IsConnected())
        ShowRemoteEntries(ReadRemoteEntries());
    FView->RefreshLocalList();
    CompareAfterRefresh();
}

void TmForm::ShowRemoteEntries(std::vector<TPaneEntry> AEntries)
{
    FRemoteItems.Clear();
    for (const TPaneEntry& entry : AEntries)
        FRemoteItems.Add(entry.Name);
    FRemoteEntries = std::make_shared<const std::vector<TPaneEntry>>(std::move(AEntries));
    FView->SetRemoteEntries(FRemoteEntries);
    FView->SetRemoteCaption(FRemoteDirectory);
}

std::vector<TPaneEntry> TmForm::ReadRemoteEntries()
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
        // Read a line at a time into a scratch item: a listing of a million entries is
        // never held as a million listing items. A big one is parsed in parts on several
        // threads. Every line is checked before the list changes; a malformed one fails
        // the refresh (the first in the listing's order) and the pane stays as it was.
        TStringList lines;
        FidFTP->MachineListLines(&lines, std::string());
        const size_t count = static_cast<size_t>(lines.Count());
        const size_t parts = count < 20000 ? 1 : 4;
        // Line i gives entries[i] when it is one to show (state 1), or one whose kind a
        // CWD may know better (2); 0 leaves it out.
        entries.reserve(count + 1);
        entries.resize(count);
        std::vector<uint8_t> state(count, 0);
        std::vector<std::exception_ptr> failures(parts);
        const auto parse = [&](size_t APart) {
            try {
                // Each parse sets every field ServerEntryOf reads, so the item is reused.
                TIdFTPListItem item;
                for (size_t i = count * APart / parts; i < count * (APart + 1) / parts; ++i) {
                    ParseMachineListEntry(lines[static_cast<int>(i)], &item);
                    const uint8_t kind = item.EntryKind();
                    if (kind == fekCurrentDirectory || kind == fekParentDirectory || item.EntryName().empty() ||
                        !listed(item.EntryName()))
                        continue;
                    entries[i] = ServerEntryOf(item);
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
    // A link may lead to either: what a CWD found stays, and a listed kind is learned.
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        TPaneEntry& entry = entries[i];
        if (next < unsettled.size() && unsettled[next] == i) {
            ++next;
            if (FKinds.Kind(FRemoteDirectory, entry.Name) == ekDirectory)
                entry.Kind = sekDirectory;
        } else {
            FKinds.Learn(FRemoteDirectory, entry.Name, entry.Kind == sekDirectory ? ekDirectory : ekFile);
        }
    }
    return OrderRemoteEntries(std::move(entries));
}

std::vector<TPaneEntry> TmForm::OrderRemoteEntries(std::vector<TPaneEntry> AEntries) const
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
        for (size_t i : order)
            sorted.push_back(std::move(entries[i]));
        entries = std::move(sorted);
    }
    entries.insert(entries.begin(), PaneEntryNamed(AppStrings::ParentEntry, sekDirectory));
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
