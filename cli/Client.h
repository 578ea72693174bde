// plovik-ftp's commands over one TIdFTP: log in, then ls, get, put, rm, mkdir or mv.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Terminal.h"
#include "ftp/IdFTP.h"
#include "transfer/TransferItem.h"

namespace plovik::cli {

// Where the password comes from, in this order: the address, PLOVIK_PASSWORD, a netrc
// file, the terminal. The environment is passed in, so that tests choose it.
struct TLoginSources {
    const char* EnvironmentPassword = nullptr;
    const char* NetrcVariable = nullptr;
    const char* Home = nullptr;
};

class TClient {
public:
    TClient(const TCliOptions& AOptions, const TLoginSources& ASources);
    ~TClient();

    // Runs the command; failures raise (TCliError, or the library's errors).
    void Run();

private:
    void Connect(const TFtpAddress& AAddress);
    void ResolveLogin(TFtpAddress& VAddress);

    void List(const TFtpAddress& AAddress);
    void Get(const TFtpAddress& AAddress, const std::string& ALocal);
    void Put(const std::string& ALocal, const TFtpAddress& AAddress);
    void Remove(const TFtpAddress& AAddress);
    void MakeDirectory(const TFtpAddress& AAddress);
    void Move(const TFtpAddress& AAddress, const std::string& ANewPath);

    void GetFile(const std::string& ARemote, const std::string& ALocal);
    void GetToStandardOutput(const std::string& ARemote);
    void GetIntoSpecialFile(const std::string& ARemote, const std::string& ALocal, int64_t ASize);
    void PutFile(const std::string& ALocal, const std::string& ARemote);
    // A whole tree through the transfer engine, on up to --parallel connections of its
    // own: downloaded, uploaded or removed (ADestination unused). Each failed entry is
    // named on standard error; any failure raises with the first one's exit code.
    void RunTree(TTransferDirection ADirection, const std::string& ASource, const std::string& ADestination);
    // A SOCKS handler on the component when the options ask for a proxy.
    void AddSocksHandler(TIdFTP& AFtp, bool ATls) const;

    // SIZE: the remote file's size in bytes, or -1 when the server does not say.
    int64_t RemoteSize(const std::string& ARemote);
    // Whether the server lists entries with their kind (MLSD, MLST).
    bool MachineListing();
    // Whether the remote path is a directory: its MLST entry, else a CWD into it and
    // back to the login directory.
    bool IsRemoteDirectory(const std::string& ARemote);
    void RemoteMakeDirectory(const std::string& APath);

    TCliOptions FOptions;
    TLoginSources FSources;
    TIdFTP FFtp;
    std::unique_ptr<TProtocolLog> FLog;
    TProgress FProgress;
    // The login directory, learnt when first needed.
    std::string FHome;
    bool FHomeKnown = false;
    // The engine's protocol logs (-v), one per connection of a tree.
    std::vector<std::unique_ptr<TProtocolLog>> FEngineLogs;
    std::mutex FEngineLogsLock;
    bool FPasswordGiven = false;
    // The remote path of the command under way, named in a failure's message.
    std::string FCurrentPath;
};

// The exit code of an error that reached main.
TExitCode ExitCodeOf(const std::exception& AError);

} // namespace plovik::cli
