// TmForm's entry commands: the remote list read and ordered, the panes' selection,
// entering a directory or "[..]" by a double click, and the refresh of both panes.
#include "app/controller/MainForm.h"

#include <algorithm>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "transfer/PathRules.h"

namespace plovik::app {

// ---- Remote pane ----

void TmForm::RefreshList()
{
    if (FidFTP->IsConnected()) {
        TStringList names;
        names.SetSorted(true);
        // Once the server is known to have MLSD (its FEAT answer, asked by a copy or a
        // deletion), the listing names each entry's kind: every directory gets its mark
        // without being entered. Until then, and on other servers, names by NLST (FEAT
        // is not asked for a refresh alone: its command sequence stays as it was).
        std::vector<std::pair<std::string, TEntryKind>> listed;
        if (FidFTP->Features().Known() && FidFTP->Features().Has("MLST")) {
            TIdFTPListItems entries;
            FidFTP->MachineListDirectory(&entries, std::string());
            for (int i = 0; i < entries.Count(); ++i) {
                const TIdFTPListItem* entry = entries.Items(i);
                const uint8_t kind = entry->EntryKind();
                if (kind == fekCurrentDirectory || kind == fekParentDirectory || entry->EntryName().empty())
                    continue;
                names.Add(entry->EntryName());
                // A link may lead to either: what a CWD found stays.
                if (kind == fekDirectory || kind == fekFile || kind == fekOther)
                    listed.emplace_back(entry->EntryName(), kind == fekDirectory ? ekDirectory : ekFile);
            }
        } else {
            FidFTP->ListDirectory(&names, std::string(), false);
        }
        std::vector<std::string> items = names.Lines();
        CheckStop();
        FRemoteDirectory = FidFTP->CurrentDirectory();
        for (const auto& [name, kind] : listed)
            FKinds.Learn(JoinPath(FRemoteDirectory, name), kind);
        // "[..]" first, then the directories known as such, then the rest, each in the
        // window's order of names.
        items.erase(std::remove(items.begin(), items.end(), std::string(AppStrings::ParentEntry)), items.end());
        if (FNameOrder)
            std::stable_sort(items.begin(), items.end(), FNameOrder);
        std::stable_partition(items.begin(), items.end(), [this](const std::string& AName) {
            return FKinds.Kind(JoinPath(FRemoteDirectory, AName)) == ekDirectory;
        });
        items.insert(items.begin(), AppStrings::ParentEntry);
        FRemoteItems.Clear();
        for (const auto& item : items)
            FRemoteItems.Add(item);
        FView->SetRemoteItems(items);
        FView->SetRemoteCaption(FRemoteDirectory);
        MarkRemoteDirectories();
    }
    FView->RefreshLocalList();
    CompareAfterRefresh();
}

void TmForm::MarkRemoteDirectories()
{
    std::vector<bool> marks;
    for (const std::string& item : FRemoteItems.Lines())
        marks.push_back(item == AppStrings::ParentEntry ||
                        FKinds.Kind(JoinPath(FRemoteDirectory, item)) == ekDirectory);
    FView->MarkRemoteDirectories(marks);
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
