// The rules every transfer keeps, whichever program runs it: a name from a server is one
// plain name, paths are joined one way, and a tree walk stops at loops and at a depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace plovik {

// Raised for a name from a server that is not one plain name (see IsPlainName).
class ETransferUnsafeName : public Exception {
public:
    explicit ETransferUnsafeName(const std::string& AName);
};

// Deeper than this, a tree is taken for a loop of links its ids did not reveal.
inline constexpr int MaxTreeDepth = 64;

// A name that stands for one entry of one directory: not empty, not "." or "..", without
// "/" and without NUL. Anything else from a server would leave the target or cut a path.
bool IsPlainName(const std::string& AName);
// Raises ETransferUnsafeName unless AName is a plain name.
void CheckPlainName(const std::string& AName);

// A directory and a name in it, remote or local: "/" between them unless the directory
// ends with one; an empty directory (the login directory) gives the name alone.
std::string JoinPath(const std::string& ADirectory, const std::string& AName);
// The last part of a path ("c" of "/a/b/c/"); the path itself when it has no "/".
std::string BaseName(const std::string& APath);
// The path without repeated "/" and without a trailing one ("/" stays).
std::string NormalizePath(const std::string& APath);

// The directories above an entry of a walk: a directory whose key is among them leads
// back up the tree (a loop of links). Keys are the local device and inode, or the
// server's unique id of the directory, or its normalised path where the server has none.
class TTreeGuard {
public:
    // A key for a local directory.
    static std::string LocalKey(uint64_t ADevice, uint64_t AInode);

    int Depth() const { return static_cast<int>(FAncestors.size()); }
    bool Contains(const std::string& AKey) const;
    // The guard of a directory below this one; raises ETreeLoop when AKey is an
    // ancestor already, ETreeTooDeep when the tree grows too deep (the path in both).
    TTreeGuard Below(const std::string& AKey, const std::string& APath) const;
    const std::vector<std::string>& Ancestors() const { return FAncestors; }
    void SetAncestors(std::vector<std::string> AValue) { FAncestors = std::move(AValue); }

private:
    std::vector<std::string> FAncestors;
};

// A directory that leads back into its own tree (a link to an ancestor).
class ETreeLoop : public Exception {
public:
    using Exception::Exception;
};

// A tree deeper than MaxTreeDepth: taken for a loop of links its ids did not reveal.
class ETreeTooDeep : public Exception {
public:
    using Exception::Exception;
};

} // namespace plovik
