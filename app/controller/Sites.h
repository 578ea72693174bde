// The saved sites: each one what a connection needs but its password (that is kept in
// the system keyring, under the site's id), in folders; the sites used last; and their
// file, a versioned JSON document beside the window's settings. A file of an older
// version is read and upgraded; the current version is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/controller/ProxySettings.h"
#include "ftp/IdFTPAddress.h"
#include "ftp/IdFTPCommon.h"
#include "platform/SysUtils.h"

namespace plovik::app {

// The protocol and its encryption. New values go at the end: the file names them by
// their names, not their numbers.
enum TSiteProtocol {
    // AUTH TLS when the server offers it, plain text (after a question) when it refuses.
    spFTPTLSIfOffered,
    // AUTH TLS, and nothing of the login without it.
    spFTPTLSRequired,
    // TLS from the first byte (port 990).
    spFTPImplicitTLS,
    // No TLS asked for.
    spFTPPlain,
    // SFTP over SSH (port 22): no transfer mode, no TLS.
    spSFTP,
};
inline constexpr TSiteProtocol SiteProtocols[] = {spFTPTLSIfOffered, spFTPTLSRequired, spFTPImplicitTLS, spFTPPlain,
                                                  spSFTP};

// Which proxy a site's connections go through. New values go at the end.
enum TSiteProxyUse {
    // The program's own ("Transfer > Serwer pośredniczący...").
    spuGlobal,
    // None: straight to the server.
    spuNone,
    // The site's own (TSite::Proxy; its password in the keyring under the site's key).
    spuOwn,
};

// A site's file could not be read, or the sites could not be saved; the message says
// why, in Polish.
class ESitesError : public Exception {
public:
    using Exception::Exception;
};

struct TSite {
    // Never changes, and never repeats: the keyring keeps the password under it.
    std::string Id;
    std::string Name;
    // The folder's id; empty: at the top.
    std::string FolderId;
    std::string Host;
    int32_t Port = 21;
    TSiteProtocol Protocol = spFTPTLSIfOffered;
    std::string Login;
    // "Pytaj o hasło przy każdym połączeniu": no password is kept for the site.
    bool AskPassword = false;
    bool Passive = true;
    // Opened after the connect; empty: as they are.
    std::string LocalDirectory;
    std::string RemoteDirectory;
    // How many transfers of the site's queue run at once (MinParallel..MaxParallel).
    int32_t ParallelTransfers = 2;
    TSiteProxyUse ProxyUse = spuGlobal;
    // Used with spuOwn; kept otherwise for when it is chosen again.
    TProxy Proxy;

    static constexpr int32_t MinParallel = 1;
    static constexpr int32_t MaxParallel = 10;
    bool operator==(const TSite&) const = default;
};

struct TSiteFolder {
    std::string Id;
    std::string Name;
    // The folder it lies in; empty: at the top.
    std::string ParentId;
    bool operator==(const TSiteFolder&) const = default;
};

// The standard port of a protocol.
int32_t SiteDefaultPort(TSiteProtocol AProtocol);
// Its label in the site manager.
const char* SiteProtocolText(TSiteProtocol AProtocol);
// The host field's scheme for a protocol (fasNone: a host alone).
TIdFTPAddressScheme SiteScheme(TSiteProtocol AProtocol);
// The component's TLS mode for a protocol; ARequire is the window's "require
// encryption", which makes a TLS only wanted a TLS required.
TIdFTPUseTLS SiteTLSMode(TSiteProtocol AProtocol, bool ARequire);

class TSiteList {
public:
    // The version the writer writes. 1: sites only; 2: folders, and the parallel
    // transfers of each site (and, optional, each site's proxy, which readers of version
    // 2 without it pass over).
    static constexpr int FormatVersion = 2;
    // The sites used last, most recent first.
    static constexpr size_t RecentLimit = 5;

    const std::vector<TSite>& Sites() const { return FSites; }
    const std::vector<TSiteFolder>& Folders() const { return FFolders; }
    const TSite* FindSite(const std::string& AId) const;
    const TSiteFolder* FindFolder(const std::string& AId) const;

    // A new site (its Id given here) in ASite.FolderId; returns the id.
    std::string AddSite(TSite ASite);
    // Replaces the site of ASite.Id with ASite; raises when there is none.
    void UpdateSite(const TSite& ASite);
    // A copy of the site beside it, "<name> (kopia)"; returns the copy's id.
    std::string CopySite(const std::string& AId);
    void RenameSite(const std::string& AId, const std::string& AName);
    void DeleteSite(const std::string& AId);
    std::string AddFolder(const std::string& AName, const std::string& AParentId);
    void RenameFolder(const std::string& AId, const std::string& AName);
    // The folder with everything in it; returns the ids of the sites that went.
    std::vector<std::string> DeleteFolder(const std::string& AId);

    // The sites used last, most recent first (ids of existing sites only).
    std::vector<std::string> Recent() const;
    void MarkUsed(const std::string& AId);

    // The file's text, of the current version.
    std::string ToJson() const;
    // Reads a file of any version up to the current one; raises ESitesError for one it
    // cannot use (damaged, of a newer version, a field out of range).
    static TSiteList FromJson(const std::string& AText);

    static std::string NewId();

private:
    TSite* Site(const std::string& AId);
    static void CheckName(const std::string& AName);

    std::vector<TSite> FSites;
    std::vector<TSiteFolder> FFolders;
    std::vector<std::string> FRecent;
};

// The sites and their file. A file that could not be read is never written over: the
// list starts empty and every save raises, so that nothing of it is lost.
class TSiteBook {
public:
    // APath empty: the sites live as long as the object.
    explicit TSiteBook(const std::string& APath = std::string());
    // Reads the file; a missing file is an empty list. Raises ESitesError for one that
    // cannot be read (the book stays empty and refuses to save).
    void Load();
    // Writes the file whole (a new file renamed over the old one).
    void Save();
    const std::string& Path() const { return FPath; }
    // The error of the last Load (empty: none).
    const std::string& LoadError() const { return FLoadError; }
    TSiteList& List() { return FList; }
    const TSiteList& List() const { return FList; }
    // Replaces the list (the site manager's edited copy) and saves it.
    void Replace(const TSiteList& AList);
    // The keyring's key of a site's password.
    static std::string PasswordKey(const std::string& ASiteId) { return "site/" + ASiteId; }
    // The keyring's key of the password of a site's own proxy.
    static std::string ProxyPasswordKey(const std::string& ASiteId) { return PasswordKey(ASiteId) + "/proxy"; }

private:
    std::string FPath;
    TSiteList FList;
    std::string FLoadError;
};

} // namespace plovik::app
