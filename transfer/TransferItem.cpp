/*
 * Turns queue items into one JSON document and back. Saving builds the whole text in memory,
 * writes it to a temporary file and renames that over the queue file; loading checks the format
 * name and version before it reads an item. Enum values travel as words through the name tables,
 * and byte strings that may not be UTF-8 through PathJson and PathFromJson. Fields that matter
 * only during a run, such as Expanded, ChildrenLeft and Revision, are not written and come back
 * with their defaults.
 */
#include "transfer/TransferItem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "base/IdResourceStrings.h"
#include "transfer/ServerText.h"

namespace plovik {

namespace {

using json = nlohmann::json;

constexpr const char* FormatName = "plovik-transfer-queue";
constexpr int FormatVersion = 1;

// Each table is indexed by the enum's value, so its order must follow the enum in the header:
// tdUpload is 1 and gives "upload". The words are also what the file holds, so changing one makes
// existing files that use it unreadable.
const char* const DirectionNames[] = {"download", "upload", "delete"};
const char* const StateNames[] = {"waiting", "running", "done", "failed", "skipped"};
const char* const ExistingNames[] = {"default", "ask", "overwrite", "resume", "skip", "newer", "different-size"};
const char* const VerificationNames[] = {"none", "size", "hash"};

// The inverse of indexing a table: "upload" in DirectionNames gives 1, which the caller casts to
// tdUpload. N comes from the array itself, so a longer table needs no change here. An unknown word
// throws instead of falling back to a default, and LoadTransferQueue adds the file's path to the
// message.
template <size_t N>
int IndexOf(const char* const (&ANames)[N], const std::string& AName)
{
    for (size_t i = 0; i < N; ++i)
        if (AName == ANames[i])
            return static_cast<int>(i);
    throw ETransferQueueFileError("unknown value \"" + PrintableText(AName) + "\"");
}

// Text that JSON can carry as it is: well-formed UTF-8 (the JSON library is the judge).
bool IsUtf8(const std::string& AText)
{
    // Pure ASCII returns true without building any JSON. The first byte of 0x80 or more settles
    // the answer for the whole text, since dump throws on ill-formed UTF-8.
    for (unsigned char c : AText)
        if (c >= 0x80) {
            try {
                (void)json(AText).dump();
                return true;
            } catch (const json::exception&) {
                return false;
            }
        }
    return true;
}

// A path as JSON: the text when it is UTF-8, else {"hex": "..."}.
json PathJson(const std::string& APath)
{
    if (IsUtf8(APath))
        return APath;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned: a negative char would shift to a negative index. Byte 0xE9 gives
    // digits 14 and 9, written "e9".
    for (unsigned char c : APath) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return json{{"hex", hex}};
}

std::string PathFromJson(const json& AValue)
{
    // The JSON type tells the two forms apart: a string is the path itself, anything else must be
    // an object with "hex", or at throws.
    if (AValue.is_string())
        return AValue.get<std::string>();
    const std::string hex = AValue.at("hex").get<std::string>();
    // With an odd length the last substr would hold a single digit and pass as a whole byte.
    if (hex.size() % 2 != 0)
        throw ETransferQueueFileError("odd hex path");
    std::string r;
    for (size_t i = 0; i < hex.size(); i += 2)
        r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
}

} // namespace

// There is no range check, so the value must be one of the enumerators.
const char* DirectionName(TTransferDirection ADirection) { return DirectionNames[ADirection]; }
const char* StateName(TTransferState AState) { return StateNames[AState]; }

void SaveTransferQueue(const std::string& APath, const std::vector<TTransferItem>& AItems)
{
    json items = json::array();
    for (const TTransferItem& item : AItems) {
        // Reason goes through PathJson as the paths do, because dump would throw on a message that
        // is not UTF-8.
        json j = {{"id", item.Id},
                  {"direction", DirectionNames[item.Direction]},
                  {"directory", item.Directory},
                  {"local", PathJson(item.LocalPath)},
                  {"remote", PathJson(item.RemotePath)},
                  {"size", item.Size},
                  {"modified", item.ModifiedTime},
                  {"state", StateNames[item.State]},
                  {"reason", PathJson(item.Reason)},
                  {"tries", item.Tries},
                  {"bytesDone", item.BytesDone},
                  {"started", item.Started},
                  {"verified", VerificationNames[item.Verified]},
                  {"existing", ExistingNames[item.Existing]},
                  {"parent", item.Parent}};
        // The optional keys are left out when empty; the loader tests for them with contains and
        // leaves the field empty.
        if (!item.HashName.empty())
            j["hash"] = {{"name", item.HashName}, {"value", item.Hash}};
        if (!item.Ancestors.empty()) {
            json ancestors = json::array();
            for (const std::string& key : item.Ancestors)
                ancestors.push_back(PathJson(key));
            j["ancestors"] = ancestors;
        }
        if (!item.RemoteId.empty())
            j["remoteId"] = PathJson(item.RemoteId);
        items.push_back(std::move(j));
    }
    const json document = {{"format", FormatName}, {"version", FormatVersion}, {"items", std::move(items)}};
    // The text is complete before a file is opened, so an exception while building it leaves the
    // disk untouched.
    const std::string text = document.dump(1) + "\n";

    const std::string temporary = APath + ".tmp";
    // O_TRUNC clears what an interrupted save left behind, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link. A newly created file is readable by its owner only.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ETransferQueueFileError(Format(RSTransferQueueFileWrite, {PrintableText(APath), SysErrorMessage(errno)}));
    size_t done = 0;
    // write may take less than it was offered: if 4096 of 10000 bytes go out, the next call starts
    // at 4096 with 5904 left.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is kept first, since close and unlink can overwrite it.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw ETransferQueueFileError(Format(RSTransferQueueFileWrite, {PrintableText(APath), SysErrorMessage(error)}));
        }
        done += static_cast<size_t>(n);
    }
    // The order matters: the data is synced before the rename, so the queue's name does not come
    // to point at contents still on their way to disk. The chain stops at the first failure, which
    // leaves the old queue file in place.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), APath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw ETransferQueueFileError(Format(RSTransferQueueFileWrite, {PrintableText(APath), SysErrorMessage(error)}));
    }
}

std::vector<TTransferItem> LoadTransferQueue(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        throw ETransferQueueFileError(Format(RSTransferQueueFile, {PrintableText(APath), SysErrorMessage(errno)}));
    std::vector<TTransferItem> items;
    try {
        const json document = json::parse(in);
        if (document.at("format").get<std::string>() != FormatName)
            throw ETransferQueueFileError("not a transfer queue");
        const int version = document.at("version").get<int>();
        // Older versions stay accepted when FormatVersion is raised, so the reading below must go
        // on coping with their shape.
        if (version < 1 || version > FormatVersion)
            throw ETransferQueueFileError("version " + std::to_string(version) + " is not known");
        for (const json& j : document.at("items")) {
            TTransferItem item;
            // Keys read with at are required and throw when missing; those read with value fall
            // back to the default given, though a wrong type still throws.
            item.Id = j.at("id").get<int64_t>();
            item.Direction = static_cast<TTransferDirection>(IndexOf(DirectionNames, j.at("direction").get<std::string>()));
            item.Directory = j.at("directory").get<bool>();
            item.LocalPath = PathFromJson(j.at("local"));
            item.RemotePath = PathFromJson(j.at("remote"));
            item.Size = j.value("size", int64_t(-1));
            item.ModifiedTime = j.value("modified", int64_t(-1));
            item.State = static_cast<TTransferState>(IndexOf(StateNames, j.at("state").get<std::string>()));
            // No worker holds the item after a load. Started and BytesDone are still read below,
            // so what it left at the destination remains known.
            if (item.State == tsRunning)
                item.State = tsWaiting;
            if (j.contains("reason"))
                item.Reason = PathFromJson(j.at("reason"));
            item.Tries = j.value("tries", 0);
            item.BytesDone = j.value("bytesDone", int64_t(0));
            item.Started = j.value("started", false);
            // The default word is looked up as well, so it has to stay in the table.
            item.Verified = static_cast<TVerification>(IndexOf(VerificationNames, j.value("verified", std::string("none"))));
            item.Existing = static_cast<TExistingAction>(IndexOf(ExistingNames, j.value("existing", std::string("default"))));
            item.Parent = j.value("parent", int64_t(0));
            if (j.contains("hash")) {
                item.HashName = j.at("hash").at("name").get<std::string>();
                item.Hash = j.at("hash").at("value").get<std::string>();
            }
            if (j.contains("ancestors"))
                for (const json& key : j.at("ancestors"))
                    item.Ancestors.push_back(PathFromJson(key));
            if (j.contains("remoteId"))
                item.RemoteId = PathFromJson(j.at("remoteId"));
            items.push_back(std::move(item));
        }
    } catch (const ETransferQueueFileError& e) {
        // Errors thrown inside the try carry only the detail; the path is added here. The items
        // read so far are dropped, so a caller gets the full list or none.
        throw ETransferQueueFileError(Format(RSTransferQueueFile, {PrintableText(APath), std::string(e.what())}));
    } catch (const json::exception& e) {
        throw ETransferQueueFileError(Format(RSTransferQueueFile, {PrintableText(APath), std::string(e.what())}));
    }
    return items;
}

} // namespace plovik
