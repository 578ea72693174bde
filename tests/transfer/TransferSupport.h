// What the engine's tests share: trees of files made and read back, an engine on a test
// server, and a run that waits for the queue's end.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/RealServers.h"
#include "transfer/FtpFileServer.h"
#include "transfer/TransferEngine.h"

namespace plovik::test {

// Relative path -> bytes for files, -> "<dir>" for directories.
using TreeContents = std::map<std::string, std::string>;

inline TreeContents ReadTree(const std::string& ARoot)
{
    TreeContents tree;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(ARoot); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), ARoot).string();
        if (it->is_symlink())
            tree[relative] = "<link>";
        else if (it->is_directory())
            tree[relative] = "<dir>";
        else
            tree[relative] = ReadFileBytes(it->path().string());
    }
    return tree;
}

// A tree of 3 levels: files of 0 bytes to 200 KiB, an empty directory, names with
// blanks and a leading "-".
inline TreeContents MakeTree(const std::string& ARoot)
{
    namespace fs = std::filesystem;
    fs::create_directories(ARoot);
    const char* const directories[] = {"a", "a/b", "a/b/c", "empty", "with blank"};
    for (const char* d : directories)
        fs::create_directories(ARoot + "/" + d);
    const struct {
        const char* Name;
        size_t Size;
    } files[] = {{"top.bin", 200 * 1024}, {"zero", 0},           {"a/one", 1},           {"a/-dash", 1234},
                 {"a/b/mid.bin", 70000},  {"a/b/c/deep.txt", 17}, {"with blank/x y.txt", 4096}};
    unsigned seed = 7;
    for (const auto& f : files)
        WriteFileBytes(ARoot + "/" + f.Name, RandomBytes(f.Size, seed++));
    return ReadTree(ARoot);
}

inline TFtpServerSettings SettingsFor(int APort, const std::string& AUser = "tester",
                                      const std::string& APassword = "secret")
{
    TFtpServerSettings s;
    s.Host = "127.0.0.1";
    s.Port = APort;
    s.User = AUser;
    s.Password = APassword;
    s.ConnectTimeout = 5000;
    s.ReadTimeout = 10000;
    s.DataIdleTimeout = 10000;
    return s;
}

inline std::unique_ptr<TTransferEngine> NewEngine(const TFtpServerSettings& ASettings, int AConnections)
{
    auto engine =
        std::make_unique<TTransferEngine>([ASettings] { return std::make_unique<TFtpFileServer>(ASettings); });
    engine->SetConnections(AConnections);
    engine->SetRetryDelay(10);
    engine->SetRetryDelayMax(200);
    return engine;
}

// Starts the engine, waits for the queue's end (bounded only against a hang), stops it.
inline void RunToEnd(TTransferEngine& AEngine, int ATimeoutMs = 120000)
{
    AEngine.Start();
    EXPECT_TRUE(AEngine.WaitFinished(ATimeoutMs)) << "the queue did not end";
    AEngine.Stop();
}

// The failed items' paths and reasons, for a message.
inline std::string Failures(const TTransferEngine& AEngine)
{
    std::string text;
    for (const TTransferItem& item : AEngine.Items())
        if (item.State == tsFailed)
            text += item.Source() + ": " + item.Reason + "\n";
    return text;
}

} // namespace plovik::test
