/*
 * Keeps sites and folders in memory and turns them into a JSON document and back. Edits go through
 * the list's methods, which refuse bad names and move a site with an unknown folder to the top.
 * FromJson builds a fresh list and raises ESitesError at the first site or folder it cannot use.
 * The book ties a list to a path: Load records a failure in FLoadError, and while that is set Save
 * and Replace raise before touching the disk. Load has to come before the first Save, or an
 * existing file would be replaced by an empty list.
 */
#include "app/controller/Sites.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/controller/AppStrings.h"

namespace plovik::app {

namespace {

using nlohmann::json;

// The protocols by their names in the file.
struct TProtocolName {
    TSiteProtocol Protocol;
    const char* Name;
};
// The names are compared exactly with the file's text, so changing one makes FromJson refuse files
// that hold the old name. The first entry doubles as the default, both for a value not in the
// table and for a site read without a "protocol" field.
constexpr TProtocolName ProtocolNames[] = {
    {spFTPTLSIfOffered, "ftp-tls-if-offered"},
    {spFTPTLSRequired, "ftp-tls-required"},
    {spFTPImplicitTLS, "ftps-implicit"},
    {spFTPPlain, "ftp-plain"},
    {spSFTP, "sftp"},
};

// The proxy choices by their names in the file.
struct TProxyUseName {
    TSiteProxyUse Use;
    const char* Name;
};
// The first entry is what ProxyJson writes for a value not in the table.
constexpr TProxyUseName ProxyUseNames[] = {{spuGlobal, "global"}, {spuNone, "none"}, {spuOwn, "own"}};

const char* ProtocolName(TSiteProtocol AProtocol)
{
    for (const auto& p : ProtocolNames)
        if (p.Protocol == AProtocol)
            return p.Name;
    return ProtocolNames[0].Name;
}

// The readers below rely on this not returning: after a failed check they go on to use the value
// or the iterator they have just tested.
[[noreturn]] void Bad(const std::string& AWhat) { throw ESitesError(Format(AppStrings::SitesBadFormat, {AWhat})); }

// A missing field reads as empty text unless ARequired is set. A field that is there with another
// type, null included, is refused either way. ARequired asks only for presence, so an empty text
// passes.
std::string Text(const json& AObject, const char* AKey, bool ARequired = false)
{
    const auto it = AObject.find(AKey);
    if (it == AObject.end()) {
        if (ARequired)
            Bad(std::string("brak pola \"") + AKey + "\"");
        return std::string();
    }
    if (!it->is_string())
        Bad(std::string("pole \"") + AKey + "\" nie jest tekstem");
    return it->get<std::string>();
}

bool Flag(const json& AObject, const char* AKey, bool ADefault)
{
    const auto it = AObject.find(AKey);
    if (it == AObject.end())
        return ADefault;
    if (!it->is_boolean())
        Bad(std::string("pole \"") + AKey + "\" nie jest wartością true/false");
    return it->get<bool>();
}

int32_t Number(const json& AObject, const char* AKey, int32_t ADefault, int32_t AMin, int32_t AMax)
{
    const auto it = AObject.find(AKey);
    if (it == AObject.end())
        return ADefault;
    // The type is tested first, since get would raise the library's own exception on a text. A
    // fraction such as 21.5 is refused too. The range is compared in 64 bits before narrowing:
    // 4294967317 would otherwise wrap to 21 and pass as a port.
    if (!it->is_number_integer() || it->get<int64_t>() < AMin || it->get<int64_t>() > AMax)
        Bad(Format("pole \"%s\" nie jest liczbą od %d do %d", {std::string(AKey), int64_t(AMin), int64_t(AMax)}));
    return static_cast<int32_t>(it->get<int64_t>());
}

const json& List(const json& AObject, const char* AKey)
{
    // Static because a reference is returned: callers loop over the result, and a local array
    // would be gone by then. For a field that exists the reference points into the document, which
    // has to outlive the loop.
    static const json empty = json::array();
    const auto it = AObject.find(AKey);
    if (it == AObject.end())
        return empty;
    if (!it->is_array())
        Bad(std::string("pole \"") + AKey + "\" nie jest listą");
    return *it;
}

bool Printable(const std::string& AText)
{
    // The cast matters for UTF-8: where char is signed, the bytes of "ł" (C5 82) are negative and
    // would count as control characters.
    return std::none_of(AText.begin(), AText.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// Host, port and user are written whatever the choice is, so a site switched away from its own
// proxy gets them back after a reload. No password is among the fields.
json ProxyJson(const TSite& ASite)
{
    const char* use = ProxyUseNames[0].Name;
    for (const auto& u : ProxyUseNames)
        if (u.Use == ASite.ProxyUse)
            use = u.Name;
    return {{"use", use},
            {"kind", ProxyKindName(ASite.Proxy.Kind)},
            {"host", ASite.Proxy.Host},
            {"port", ASite.Proxy.Port},
            {"user", ASite.Proxy.User}};
}

// The site's "proxy" object; a site without one takes the program's own.
void ReadProxy(const json& ASite, TSite& VSite)
{
    const auto it = ASite.find("proxy");
    if (it == ASite.end())
        return;
    if (!it->is_object())
        Bad("pole \"proxy\" witryny \"" + VSite.Name + "\" nie jest obiektem");
    const json& proxy = *it;
    // Once the object is there, "use" must be too; the other fields have defaults.
    const std::string use = Text(proxy, "use", true);
    const auto named = std::find_if(std::begin(ProxyUseNames), std::end(ProxyUseNames),
                                    [&](const TProxyUseName& u) { return use == u.Name; });
    if (named == std::end(ProxyUseNames))
        Bad("nieznany wybór serwera pośredniczącego \"" + use + "\" witryny \"" + VSite.Name + "\"");
    VSite.ProxyUse = named->Use;
    const std::string kind = proxy.contains("kind") ? Text(proxy, "kind") : "none";
    if (!ProxyKindFromName(kind, VSite.Proxy.Kind))
        Bad("nieznany rodzaj serwera pośredniczącego \"" + kind + "\" witryny \"" + VSite.Name + "\"");
    VSite.Proxy.Host = Text(proxy, "host");
    VSite.Proxy.Port = Number(proxy, "port", VSite.Proxy.Port, 1, 65535);
    VSite.Proxy.User = Text(proxy, "user");
}

} // namespace

// FromJson falls back on this for a site without a "port" field. Explicit TLS and plain FTP share
// a port because both start as an unencrypted FTP connection.
int32_t SiteDefaultPort(TSiteProtocol AProtocol)
{
    if (AProtocol == spSFTP)
        return TIdFTPAddress::DefaultPort(fasSFTP);
    return AProtocol == spFTPImplicitTLS ? IdPORT_FTPS : IdPORT_FTP;
}

const char* SiteProtocolText(TSiteProtocol AProtocol)
{
    // There is no default case, so a compiler can warn when a new protocol lacks a label; the
    // return below serves values outside the enumeration.
    switch (AProtocol) {
    case spFTPTLSIfOffered: return AppStrings::SiteProtocolTLSIfOffered;
    case spFTPTLSRequired: return AppStrings::SiteProtocolTLSRequired;
    case spFTPImplicitTLS: return AppStrings::SiteProtocolImplicitTLS;
    case spFTPPlain: return AppStrings::SiteProtocolPlain;
    case spSFTP: return AppStrings::SiteProtocolSftp;
    }
    return AppStrings::SiteProtocolTLSIfOffered;
}

// Two protocols give fasNone, so the scheme alone does not tell "TLS if offered" from plain FTP.
TIdFTPAddressScheme SiteScheme(TSiteProtocol AProtocol)
{
    switch (AProtocol) {
    case spFTPTLSRequired: return fasFTPES;
    case spFTPImplicitTLS: return fasFTPS;
    case spSFTP: return fasSFTP;
    case spFTPTLSIfOffered:
    case spFTPPlain: break;
    }
    return fasNone;
}

// ARequire changes two protocols only: "TLS if offered" and plain FTP both become
// utExplicitRequired. The others already encrypt, or have no weaker mode to raise.
TIdFTPUseTLS SiteTLSMode(TSiteProtocol AProtocol, bool ARequire)
{
    switch (AProtocol) {
    case spFTPTLSIfOffered: return ARequire ? utExplicitRequired : utExplicitOptional;
    case spFTPTLSRequired: return utExplicitRequired;
    case spFTPImplicitTLS: return utImplicit;
    case spFTPPlain: return ARequire ? utExplicitRequired : utNone;
    // No FTP: SSH encrypts the whole session.
    case spSFTP: return utNone;
    }
    return utExplicitOptional;
}

// ---- The list ----

std::string TSiteList::NewId()
{
    static std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        // Each word gives its low 16 bits as four hex digits, lowest first: a word ending in 1a2b
        // appends "b2a1". Four words make an id of 16 digits.
        uint32_t word = device();
        for (int j = 0; j < 4; ++j, word >>= 4)
            id += digits[word & 15];
    }
    return id;
}

void TSiteList::CheckName(const std::string& AName)
{
    // The trimmed text is used for the test only; the name is stored as given, with any spaces
    // around it.
    if (Trim(AName).empty() || !Printable(AName))
        throw ESitesError(AppStrings::SiteBadName);
}

// The pointer leads into the vector, so it holds only until sites are added, removed or replaced.
const TSite* TSiteList::FindSite(const std::string& AId) const
{
    for (const TSite& site : FSites)
        if (site.Id == AId)
            return &site;
    return nullptr;
}

// The raising counterpart of FindSite: callers use the result without a null test, and an id that
// is gone ends the edit before anything changes.
TSite* TSiteList::Site(const std::string& AId)
{
    for (TSite& site : FSites)
        if (site.Id == AId)
            return &site;
    throw ESitesError(AppStrings::SiteGone);
}

const TSiteFolder* TSiteList::FindFolder(const std::string& AId) const
{
    for (const TSiteFolder& folder : FFolders)
        if (folder.Id == AId)
            return &folder;
    return nullptr;
}

std::string TSiteList::AddSite(TSite ASite)
{
    CheckName(ASite.Name);
    // An id set by the caller is overwritten, so a site taken from another list cannot bring its
    // old one along.
    ASite.Id = NewId();
    if (!ASite.FolderId.empty() && FindFolder(ASite.FolderId) == nullptr)
        ASite.FolderId.clear();
    FSites.push_back(ASite);
    return ASite.Id;
}

void TSiteList::UpdateSite(const TSite& ASite)
{
    CheckName(ASite.Name);
    TSite* site = Site(ASite.Id);
    *site = ASite;
    if (!site->FolderId.empty() && FindFolder(site->FolderId) == nullptr)
        site->FolderId.clear();
    // FromJson refuses a number outside this range, so an unclamped one would make the saved file
    // unreadable. 0 becomes 1 and 50 becomes 10.
    site->ParallelTransfers = std::clamp(site->ParallelTransfers, TSite::MinParallel, TSite::MaxParallel);
}

std::string TSiteList::CopySite(const std::string& AId)
{
    // A copy by value, because the insert below may move the vector's elements. The new id also
    // gives the copy keyring keys of its own, apart from the original's.
    TSite copy = *Site(AId);
    copy.Name += AppStrings::SiteCopySuffix;
    copy.Id = NewId();
    // This finds the site for certain: Site has already raised for an unknown id. Inserting at the
    // next position puts the copy directly after the original.
    const auto at = std::find_if(FSites.begin(), FSites.end(), [&](const TSite& s) { return s.Id == AId; });
    FSites.insert(at + 1, copy);
    return copy.Id;
}

void TSiteList::RenameSite(const std::string& AId, const std::string& AName)
{
    CheckName(AName);
    Site(AId)->Name = AName;
}

void TSiteList::DeleteSite(const std::string& AId)
{
    // Called only for its exception when the id is unknown.
    Site(AId);
    std::erase_if(FSites, [&](const TSite& s) { return s.Id == AId; });
    std::erase(FRecent, AId);
}

std::string TSiteList::AddFolder(const std::string& AName, const std::string& AParentId)
{
    CheckName(AName);
    // An unknown parent puts the folder at the top instead of raising.
    TSiteFolder folder{NewId(), AName, FindFolder(AParentId) != nullptr ? AParentId : std::string()};
    FFolders.push_back(folder);
    return folder.Id;
}

void TSiteList::RenameFolder(const std::string& AId, const std::string& AName)
{
    CheckName(AName);
    for (TSiteFolder& folder : FFolders)
        if (folder.Id == AId) {
            folder.Name = AName;
            return;
        }
    throw ESitesError(AppStrings::SiteGone);
}

std::vector<std::string> TSiteList::DeleteFolder(const std::string& AId)
{
    // The folder and every folder below it.
    std::set<std::string> gone{AId};
    // Passes repeat until one adds nothing, since a folder may stand before its parent in the
    // vector. With C (in B), B (in A) and A deleted, the first pass adds B, the second C, and the
    // third ends the loop. Folders already in the set do not count as growth.
    for (bool grew = true; grew;) {
        grew = false;
        for (const TSiteFolder& folder : FFolders)
            if (gone.count(folder.ParentId) != 0 && gone.insert(folder.Id).second)
                grew = true;
    }
    // The ids are gathered first because DeleteSite erases from FSites, which must not happen
    // while that vector is being looped over. DeleteSite also takes them off the recent list.
    std::vector<std::string> sites;
    for (const TSite& site : FSites)
        if (gone.count(site.FolderId) != 0)
            sites.push_back(site.Id);
    for (const std::string& id : sites)
        DeleteSite(id);
    std::erase_if(FFolders, [&](const TSiteFolder& f) { return gone.count(f.Id) != 0; });
    return sites;
}

std::vector<std::string> TSiteList::Recent() const
{
    std::vector<std::string> recent;
    // MarkUsed accepts an id without looking it up, so ids of no existing site are dropped here.
    // ToJson writes this filtered list, not FRecent itself.
    for (const std::string& id : FRecent)
        if (FindSite(id) != nullptr && recent.size() < RecentLimit)
            recent.push_back(id);
    return recent;
}

void TSiteList::MarkUsed(const std::string& AId)
{
    // Erasing first keeps an id from appearing twice. Using c in {a, b, c, d, e} gives {c, a, b,
    // d, e}; using a new f then gives {f, c, a, b, d}, and e falls off the end.
    std::erase(FRecent, AId);
    FRecent.insert(FRecent.begin(), AId);
    if (FRecent.size() > RecentLimit)
        FRecent.resize(RecentLimit);
}

// ---- The file ----

std::string TSiteList::ToJson() const
{
    // Folders and sites are written as two flat lists in their present order; the tree exists only
    // in the "parent" and "folder" ids.
    json folders = json::array();
    for (const TSiteFolder& folder : FFolders)
        folders.push_back({{"id", folder.Id}, {"name", folder.Name}, {"parent", folder.ParentId}});
    json sites = json::array();
    for (const TSite& site : FSites)
        sites.push_back({{"id", site.Id},
                         {"name", site.Name},
                         {"folder", site.FolderId},
                         {"host", site.Host},
                         {"port", site.Port},
                         {"protocol", ProtocolName(site.Protocol)},
                         {"login", site.Login},
                         {"askPassword", site.AskPassword},
                         {"passive", site.Passive},
                         {"localDirectory", site.LocalDirectory},
                         {"remoteDirectory", site.RemoteDirectory},
                         {"parallelTransfers", site.ParallelTransfers},
                         {"proxy", ProxyJson(site)}});
    const json document = {{"format", "plovik-sites"},
                           {"version", FormatVersion},
                           {"folders", folders},
                           {"sites", sites},
                           {"recent", Recent()}};
    // Names are kept as the bytes they are; bytes that are not UTF-8 are replaced
    // rather than failing the whole save.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

TSiteList TSiteList::FromJson(const std::string& AText)
{
    json document;
    try {
        document = json::parse(AText);
    } catch (const json::parse_error& e) {
        throw ESitesError(Format(AppStrings::SitesNotJson, {std::string(e.what())}));
    }
    // A missing "format" reads as empty text and fails the same comparison, so both cases give one
    // message.
    if (!document.is_object() || Text(document, "format") != "plovik-sites")
        Bad("to nie jest plik witryn programu Plovik");
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() || version->get<int64_t>() < 1)
        Bad("brak numeru wersji formatu");
    // A newer file is refused outright: read in part and saved again, it would lose whatever this
    // version does not know.
    if (version->get<int64_t>() > FormatVersion)
        throw ESitesError(Format(AppStrings::SitesNewerVersion, {version->get<int64_t>(), int64_t(FormatVersion)}));
    const int64_t from = version->get<int64_t>();

    TSiteList list;
    std::set<std::string> ids;
    // Folders and sites share one set of ids, so a site may not carry a folder's id either.
    auto newId = [&ids](const std::string& AId, const std::string& AName) {
        if (AId.empty() || !ids.insert(AId).second)
            Bad("powtórzony lub pusty identyfikator przy \"" + AName + "\"");
    };
    // Version 1 had no folders: every site lies at the top.
    if (from >= 2)
        for (const json& item : List(document, "folders")) {
            if (!item.is_object())
                Bad("folder nie jest obiektem");
            // The parent is only stored here. It can be checked once all folders are read, because
            // a child may come before its parent in the file.
            TSiteFolder folder{Text(item, "id", true), Text(item, "name", true), Text(item, "parent")};
            newId(folder.Id, folder.Name);
            list.FFolders.push_back(folder);
        }
    // A parent that is not there puts the folder at the top; one that leads back to the
    // folder itself is damage.
    for (TSiteFolder& folder : list.FFolders) {
        if (list.FindFolder(folder.ParentId) == nullptr)
            folder.ParentId.clear();
        std::string at = folder.ParentId;
        for (size_t steps = 0; !at.empty(); ++steps) {
            // The first test catches a loop that includes this folder. The step limit catches one
            // further up: with A in B, B in C and C in B, the walk from A never meets A again, and
            // with three folders it is stopped at the fifth check.
            if (at == folder.Id || steps > list.FFolders.size())
                Bad("folder \"" + folder.Name + "\" leży sam w sobie");
            at = list.FindFolder(at)->ParentId;
        }
    }
    for (const json& item : List(document, "sites")) {
        if (!item.is_object())
            Bad("witryna nie jest obiektem");
        TSite site;
        site.Id = Text(item, "id", true);
        site.Name = Text(item, "name", true);
        newId(site.Id, site.Name);
        site.Host = Text(item, "host");
        // Only an absent field takes the default; an empty "protocol" is looked up like any other
        // text and refused as unknown.
        const std::string protocol = item.contains("protocol") ? Text(item, "protocol") : ProtocolNames[0].Name;
        const auto named = std::find_if(std::begin(ProtocolNames), std::end(ProtocolNames),
                                        [&](const TProtocolName& p) { return protocol == p.Name; });
        if (named == std::end(ProtocolNames))
            Bad("nieznany protokół \"" + protocol + "\" witryny \"" + site.Name + "\"");
        site.Protocol = named->Protocol;
        // Read after the protocol, which decides the default port.
        site.Port = Number(item, "port", SiteDefaultPort(site.Protocol), 1, 65535);
        site.Login = Text(item, "login");
        site.AskPassword = Flag(item, "askPassword", false);
        site.Passive = Flag(item, "passive", true);
        site.LocalDirectory = Text(item, "localDirectory");
        site.RemoteDirectory = Text(item, "remoteDirectory");
        // A site from version 1 keeps the defaults of TSite here: at the top, two transfers at
        // once, the program's own proxy.
        if (from >= 2) {
            site.FolderId = Text(item, "folder");
            if (list.FindFolder(site.FolderId) == nullptr)
                site.FolderId.clear();
            site.ParallelTransfers =
                Number(item, "parallelTransfers", site.ParallelTransfers, TSite::MinParallel, TSite::MaxParallel);
            ReadProxy(item, site);
        }
        list.FSites.push_back(site);
    }
    // Entries that are not text or name no site are skipped rather than refused, as losing one
    // costs no site. This has to follow the sites, which FindSite searches.
    for (const json& item : List(document, "recent"))
        if (item.is_string() && list.FindSite(item.get<std::string>()) != nullptr)
            list.FRecent.push_back(item.get<std::string>());
    return list;
}

// ---- The book ----

TSiteBook::TSiteBook(const std::string& APath) : FPath(APath) {}

void TSiteBook::Load()
{
    // Cleared before reading, so a failed reload leaves an empty list, not the earlier one. A
    // later Load that succeeds lets Save work again.
    FList = TSiteList();
    FLoadError.clear();
    if (FPath.empty())
        return;
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error: FLoadError stays empty, so Save may create it.
        if (errno == ENOENT)
            return;
        FLoadError = Format(AppStrings::SitesUnreadable, {FPath, SysErrorMessage(errno)});
        throw ESitesError(FLoadError);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept at once, because close may change errno before the message is made.
            const int error = errno;
            ::close(fd);
            FLoadError = Format(AppStrings::SitesUnreadable, {FPath, SysErrorMessage(error)});
            throw ESitesError(FLoadError);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    try {
        // FromJson returns only a complete list, so when it raises FList is still the empty one
        // set above.
        FList = TSiteList::FromJson(text);
    } catch (const ESitesError& e) {
        FLoadError = Format(AppStrings::SitesUnreadable, {FPath, std::string(e.what())});
        throw ESitesError(FLoadError);
    }
}

void TSiteBook::Save()
{
    if (!FLoadError.empty())
        throw ESitesError(FLoadError);
    if (FPath.empty())
        return;
    // It always raises, so nothing after a call to it runs; whatever needs closing or removing has
    // to be dealt with before the call.
    auto fail = [this](const std::string& AWhy) { throw ESitesError(Format(AppStrings::SitesNotSaved, {FPath, AWhy})); };
    // The folder beside the settings may not exist yet.
    const size_t slash = FPath.find_last_of('/');
    // A bare name, or a file directly in the root, has no folder to create.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = FPath.substr(0, slash);
        for (size_t at = 1; at != std::string::npos;) {
            // Creates each level in turn: for "/a/b/c" the parts are "/a", "/a/b" and, when no
            // slash is left, the whole text, which also ends the loop. Levels that already exist
            // give EEXIST and are passed over.
            at = folder.find('/', at + 1);
            const std::string part = folder.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                fail(SysErrorMessage(errno));
        }
    }
    // Whole or not at all: the new text goes to a file of its own, which then takes
    // the old one's place.
    const std::string text = FList.ToJson();
    // In the same directory as the target, since rename cannot move a file to another file system.
    const std::string temporary = FPath + ".new";
    // O_TRUNC discards what an interrupted save may have left. The mode 0600 gives a newly created
    // file to its owner alone, and the rename carries that mode over to the saved file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(SysErrorMessage(errno));
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text; the next round goes on from where it stopped.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(SysErrorMessage(error));
        }
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not lead to
    // a file with missing content. The descriptor is closed even when the flush failed, and the
    // flush's error is the one reported first.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        ::unlink(temporary.c_str());
        fail(SysErrorMessage(synced != 0 ? synced : closed));
    }
    // Up to this step the old file is untouched, so every failure above leaves the previous save
    // in place.
    if (::rename(temporary.c_str(), FPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(SysErrorMessage(error));
    }
}

void TSiteBook::Replace(const TSiteList& AList)
{
    if (!FLoadError.empty())
        throw ESitesError(FLoadError);
    const TSiteList previous = FList;
    FList = AList;
    try {
        Save();
    } catch (...) {
        // Puts the list in memory back to what it was before the failed save; the caller still
        // gets the exception.
        FList = previous;
        throw;
    }
}

} // namespace plovik::app
