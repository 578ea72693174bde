// A real SFTP server for end-to-end tests: OpenSSH's sshd with internal-sftp on
// 127.0.0.1 and ::1, with a host key, keys and a configuration made for the run, and an
// ssh-agent holding a key. Nothing of the machine is changed: run as root, sshd runs in
// a private mount namespace (unshare) where a copy of /etc/passwd and /etc/shadow with
// the test users, a PAM configuration of its own and a fresh /run are mounted over the
// machine's, visible to it alone.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

#include "tests/support/RealServers.h"

namespace plovik::test {

class SshServer {
public:
    // With ALogRequests, OpenSSH's sftp-server runs the subsystem instead of internal-sftp
    // and logs every request it takes (RequestLog).
    explicit SshServer(bool ALogRequests = false);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    int Port() const { return FPort; }
    // The login directory of every user (internal-sftp starts there).
    std::string Root() const { return FDir.File("root"); }
    // The user running the tests: public-key and agent logins.
    const std::string& KeyUser() const { return FKeyUser; }
    // A user with a password (password and keyboard-interactive), the same rights as
    // KeyUser. Empty when the server could not be given users of its own (not root).
    const std::string& PasswordUser() const { return FPasswordUser; }
    static constexpr const char* Password = "secret word";
    // A user without rights on the root's files (for permission denied); key logins.
    // Empty as PasswordUser.
    const std::string& PlainUser() const { return FPlainUser; }
    // Key files the server takes: plain, encrypted with KeyPassphrase, and the agent's.
    std::string KeyFile() const { return FDir.File("id_plain"); }
    std::string EncryptedKeyFile() const { return FDir.File("id_encrypted"); }
    static constexpr const char* KeyPassphrase = "open sesame";
    std::string AgentKeyFile() const { return FDir.File("id_agent"); }
    // A key the server does not take.
    std::string ForeignKeyFile() const { return FDir.File("id_foreign"); }
    // A directory of the root on a file system of 256 KiB (a full disk); empty as PasswordUser.
    std::string SmallDisk() const { return FSmallDisk; }
    // The host key: "ssh-ed25519 AAAA..." and its SHA256 fingerprint.
    const std::string& HostKey() const { return FHostKey; }
    const std::string& HostKeyFingerprint() const { return FHostKeyFingerprint; }
    // A known_hosts line for this server with another key (a changed key).
    std::string ForeignHostKeyLine() const;
    std::string ForeignHostKeyFingerprint() const;
    // What sshd logged so far.
    std::string Log() const { return ReadFileBytes(FDir.File("sshd.log")); }
    // The names of the SFTP requests the server took so far, in order ("open", "write",
    // "close", ...); empty without ALogRequests.
    std::vector<std::string> Requests() const;

private:
    TempDir FDir;
    pid_t FPid = -1;
    int FPort = 0;
    std::string FKeyUser, FPasswordUser, FPlainUser, FSmallDisk, FHostKey, FHostKeyFingerprint;
};

// ssh-agent on a socket of its own with one key added; ended by its process id.
class SshAgent {
public:
    explicit SshAgent(const std::string& AKeyFile);
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;
    std::string Socket() const { return FDir.File("agent.sock"); }

private:
    TempDir FDir;
    pid_t FPid = -1;
};

// The output of a command run by /bin/sh; raises when it fails.
std::string RunCommand(const std::string& ACommand);

} // namespace plovik::test
