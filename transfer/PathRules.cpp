/*
 * Works on names and paths as plain strings and tracks the directories above a walk, without
 * touching a disk or a server. A walk calls Below on entering a directory and hands the new
 * guard's ancestors to the directories it finds there.
 */
#include "transfer/PathRules.h"

#include <algorithm>

#include "base/IdResourceStrings.h"
#include "transfer/ServerText.h"

namespace plovik {

ETransferUnsafeName::ETransferUnsafeName(const std::string& AName)
    : Exception(Format(RSTransferUnsafeName, {PrintableText(AName)}))
{
}

bool IsPlainName(const std::string& AName)
{
    return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos &&
           AName.find('\0') == std::string::npos;
}

void CheckPlainName(const std::string& AName)
{
    if (!IsPlainName(AName))
        throw ETransferUnsafeName(AName);
}

std::string JoinPath(const std::string& ADirectory, const std::string& AName)
{
    if (ADirectory.empty())
        return AName;
    if (ADirectory.back() == '/')
        return ADirectory + AName;
    return ADirectory + "/" + AName;
}

std::string BaseName(const std::string& APath)
{
    std::string path = APath;
    // The size test keeps "/" whole, for which the result is then empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NormalizePath(const std::string& APath)
{
    std::string r;
    // A slash is dropped when the last kept character is one too: "//a///b/" becomes "/a/b/", and
    // the loop below takes the final slash.
    for (char c : APath)
        if (c != '/' || r.empty() || r.back() != '/')
            r += c;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

std::string TTreeGuard::LocalKey(uint64_t ADevice, uint64_t AInode)
{
    return "local:" + std::to_string(ADevice) + ":" + std::to_string(AInode);
}

bool TTreeGuard::Contains(const std::string& AKey) const
{
    return std::find(FAncestors.begin(), FAncestors.end(), AKey) != FAncestors.end();
}

TTreeGuard TTreeGuard::Below(const std::string& AKey, const std::string& APath) const
{
    if (Contains(AKey))
        throw ETreeLoop(Format(RSTransferTreeLoop, {PrintableText(APath)}));
    // Depth counts the ancestors already held: with 64 of them, one more directory is refused.
    if (Depth() >= MaxTreeDepth)
        throw ETreeTooDeep(Format(RSTransferTreeTooDeep, {int64_t(MaxTreeDepth), PrintableText(APath)}));
    // Extends a copy, so sibling directories never see each other as ancestors.
    TTreeGuard r = *this;
    r.FAncestors.push_back(AKey);
    return r;
}

} // namespace plovik
