// TmForm's entry commands: the remote list read and ordered, the panes' selection,
// entering a directory or "[..]" by a double click, and the refresh of both panes.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <thread>

#include "app/controller/AppStrings.h"
#include "app/controller/ListingParts.h"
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
        // The listing is parsed while it is received, in parts on several threads; only
        // the entries are made, and each part's bytes are freed once it is read. Every
        // line is checked before the list changes; a malformed one fails the refresh
        // (the first in the listing's order) and the pane stays as it was.
        TListingParts received;
        FidFTP->MachineListInto(&received, std::string());
        std::vector<uint8_t> states;
        entries = received.Finish(states);
        size_t kept = 0;
        for (uint8_t state : states)
            if (state != 0) {
                if (state == 2)
                    unsettled.push_back(kept);
                ++kept;
            }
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
