/*
 * Runs a real sshd and a real ssh-agent as child processes, each working from files in a temporary
 * directory that its object owns. The server's constructor makes the keys first, then the
 * authorized keys and configuration that refer to them, and then tries ports until one answers.
 * The children's output is appended to log files, which the startup exceptions quote. The process
 * id kept in FPid is what the destructors use to stop the child.
 */
#include "tests/support/SshServers.h"

#include <array>
#include <sstream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Processes.h"

namespace plovik::test {

namespace {

// Returns as soon as the child exists, so a program that cannot be executed shows only later, as a
// child that exited with 127. The first argument must be a path, since execv does not search PATH.
pid_t SpawnLogged(const std::vector<std::string>& AArgs, const std::string& ALog,
                  const std::vector<std::string>& AEnvironment = {})
{
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Every sshd attempt writes to the same log, so appending keeps the output of failed
        // attempts for the final exception.
        const int log = ::open(ALog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        for (const auto& variable : AEnvironment)
            ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const auto& a : AArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}


// While the child runs, WNOHANG makes waitpid return 0. The call that returns true also reaps the
// child, so a later call would return false again: callers must remember the first true.
bool Exited(pid_t APid)
{
    int status;
    return ::waitpid(APid, &status, WNOHANG) == APid;
}

std::string Trimmed(std::string AText)
{
    while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r'))
        AText.pop_back();
    return AText;
}

void MakeKey(const std::string& AFile, const std::string& APassphrase = "")
{
    RunCommand("ssh-keygen -q -t ed25519 -C plovik-test -N '" + APassphrase + "' -f '" + AFile + "'");
}

std::string PublicKey(const std::string& AFile)
{
    std::string line = Trimmed(ReadFileBytes(AFile + ".pub"));
    // "type base64 comment" -> "type base64"
    const size_t second = line.find(' ', line.find(' ') + 1);
    // "ssh-ed25519 AAAA plovik-test" is cut at its second space to "ssh-ed25519 AAAA"; a line with
    // fewer than two spaces is returned whole.
    return second == std::string::npos ? line : line.substr(0, second);
}

std::string FingerprintOf(const std::string& AFile)
{
    // "256 SHA256:... comment (ED25519)"
    const std::string line = RunCommand("ssh-keygen -l -E sha256 -f '" + AFile + ".pub'");
    // In "256 SHA256:abc plovik-test (ED25519)" start is 4 and the next space is at 14, so 10
    // characters remain: "SHA256:abc".
    const size_t start = line.find("SHA256:");
    return line.substr(start, line.find(' ', start) - start);
}

} // namespace

std::string RunCommand(const std::string& ACommand)
{
    FILE* pipe = ::popen((ACommand + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + ACommand);
    std::string output;
    std::array<char, 4096> chunk{};
    // Reads to the end of the output before pclose waits, so a command with much output cannot
    // block on a full pipe.
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // A command killed by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(ACommand + " failed: " + output);
    return output;
}

SshServer::SshServer(bool ALogRequests)
{
    const std::string dir = FDir.Path();
    // The user without rights reads the authorized keys and enters the root.
    ::chmod(dir.c_str(), 0755);
    ::mkdir(Root().c_str(), 0755);
    const passwd* self = ::getpwuid(::getuid());
    if (self == nullptr)
        throw std::runtime_error("the user running the tests has no name");
    FKeyUser = self->pw_name;
    MakeKey(FDir.File("host_key"));
    MakeKey(KeyFile());
    MakeKey(EncryptedKeyFile(), KeyPassphrase);
    MakeKey(AgentKeyFile());
    MakeKey(ForeignKeyFile());
    MakeKey(FDir.File("foreign_host_key"));
    FHostKey = PublicKey(FDir.File("host_key"));
    FHostKeyFingerprint = FingerprintOf(FDir.File("host_key"));
    // Only these three keys are accepted. Each .pub file ends with a newline, so joining them
    // gives one key per line; the foreign key is left out on purpose.
    WriteFileBytes(FDir.File("authorized_keys"), ReadFileBytes(KeyFile() + ".pub") +
                                                      ReadFileBytes(EncryptedKeyFile() + ".pub") +
                                                      ReadFileBytes(AgentKeyFile() + ".pub"));
    // Users of its own need a namespace, and that needs root.
    const bool own = ::getuid() == 0;
    // StrictModes is off because sshd would otherwise check the owner and mode of the key file and
    // its directories. PermitRootLogin is needed since KeyUser is root in a root run. sftp-server
    // logs to stderr with -e, which the shell redirection collects for Requests().
    std::string config =
        "ListenAddress 127.0.0.1\n"
        "ListenAddress ::1\n"
        "HostKey " + FDir.File("host_key") + "\n"
        "PidFile " + FDir.File("sshd.pid") + "\n"
        "AuthorizedKeysFile " + FDir.File("authorized_keys") + "\n"
        "StrictModes no\n"
        "PermitRootLogin yes\n"
        "PasswordAuthentication yes\n"
        "KbdInteractiveAuthentication yes\n"
        "UsePAM " + std::string(own ? "yes" : "no") + "\n"
        "MaxAuthTries 20\n"
        "LogLevel VERBOSE\n"
        "Subsystem sftp " +
        (ALogRequests ? "/usr/lib/openssh/sftp-server -e -l DEBUG3 -d " + Root() + " 2>>" + FDir.File("sftp.log")
                      : "internal-sftp -d " + Root()) +
        "\n";
    WriteFileBytes(FDir.File("sshd_config"), config);
    std::vector<std::string> command;
    if (own) {
        FPasswordUser = "plovik-tester";
        FPlainUser = "plovik-visitor";
        FSmallDisk = Root() + "/small";
        ::mkdir(FSmallDisk.c_str(), 0755);
        const std::string hash = Trimmed(RunCommand("openssl passwd -6 '" + std::string(Password) + "'"));
        // Uid 0 gives the password user root's rights, while 65534 gives the plain user none on
        // files of root. The "*" in the shadow entry below matches no password, leaving that user
        // key logins only.
        WriteFileBytes(FDir.File("passwd"), ReadFileBytes("/etc/passwd") + FPasswordUser + ":x:0:0::" + Root() +
                                                ":/bin/sh\n" + FPlainUser + ":x:65534:65534::" + Root() +
                                                ":/bin/sh\n");
        WriteFileBytes(FDir.File("shadow"),
                       ReadFileBytes("/etc/shadow") + FPasswordUser + ":" + hash + ":19000:0:99999:7:::\n" +
                                                 FPlainUser + ":*:19000:0:99999:7:::\n");
        WriteFileBytes(FDir.File("pam"), "auth required pam_unix.so\naccount required pam_unix.so\n"
                                         "session required pam_permit.so\npassword required pam_deny.so\n");
        // The && chain keeps sshd from starting if a mount fails. The exec replaces the shell, so
        // the process id from SpawnLogged becomes sshd's own. The text ends in "-p " because each
        // attempt appends its port.
        const std::string mounts = "mount --bind " + FDir.File("passwd") + " /etc/passwd && mount --bind " +
                                   FDir.File("shadow") + " /etc/shadow && mount --bind " + FDir.File("pam") +
                                   " /etc/pam.d/sshd && mount -t tmpfs tmpfs /run && mkdir /run/sshd && "
                                   "mount -t tmpfs -o size=256k tmpfs " + FSmallDisk + " && exec /usr/sbin/sshd -D -e -f " +
                                   FDir.File("sshd_config") + " -p ";
        command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", mounts};
    } else {
        command = {"/usr/sbin/sshd", "-D", "-e", "-f", FDir.File("sshd_config"), "-p"};
    }
    // FPid stays negative until a server has answered, which makes it both the loop condition and
    // the sign of failure afterwards.
    for (int attempt = 0; attempt < 10 && FPid < 0; ++attempt) {
        const int port = FreePortRange(1);
        // Works on a copy, or the port of a second attempt would be appended to that of the first.
        std::vector<std::string> args = command;
        if (own)
            args.back() += std::to_string(port);
        else
            args.push_back(std::to_string(port));
        const pid_t pid = SpawnLogged(args, FDir.File("sshd.log"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool up = false, exited = false;
        while (std::chrono::steady_clock::now() < deadline && !(up = PortAnswers(port))) {
            if ((exited = Exited(pid)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (up) {
            FPid = pid;
            FPort = port;
        } else if (!exited) {
            // An exited child was already reaped by Exited, and its process id may belong to
            // another process by now; only a child that is still running is stopped.
            StopProcess(pid);
        }
    }
    if (FPid < 0)
        throw std::runtime_error("sshd did not start: " + ReadFileBytes(FDir.File("sshd.log")));
}

SshServer::~SshServer() { StopProcess(FPid); }

std::vector<std::string> SshServer::Requests() const
{
    // "debug3: request 4: open flags 26": a request taken, by its name; the lines of the
    // replies ("request 4: sent handle ...") are left out.
    std::vector<std::string> names;
    std::istringstream lines(ReadFileBytes(FDir.File("sftp.log")));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(": request ");
        if (at == std::string::npos)
            continue;
        // For "debug3: request 4: open flags 26" at is 6, and skipping the 10 characters of ":
        // request " lands on the 4. The colon is found at 17 and the name starts at 19, giving
        // "open".
        const size_t colon = line.find(": ", at + 10);
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(colon + 2, line.find_first_of(" \r", colon + 2) - colon - 2);
        if (name != "sent")
            names.push_back(name);
    }
    return names;
}

std::string SshServer::ForeignHostKeyLine() const
{
    return "[127.0.0.1]:" + std::to_string(FPort) + " " + PublicKey(FDir.File("foreign_host_key")) + "\n";
}

std::string SshServer::ForeignHostKeyFingerprint() const { return FingerprintOf(FDir.File("foreign_host_key")); }

SshAgent::SshAgent(const std::string& AKeyFile)
{
    // With -D the agent stays in the foreground, so FPid remains the agent's process id.
    FPid = SpawnLogged({"/usr/bin/ssh-agent", "-D", "-a", Socket()}, FDir.File("agent.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st{};
    while (::stat(Socket().c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline || Exited(FPid))
            throw std::runtime_error("ssh-agent did not start: " + ReadFileBytes(FDir.File("agent.log")));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Adding the key has to wait for the socket. The key must have no passphrase, as none is
    // supplied here.
    RunCommand("SSH_AUTH_SOCK='" + Socket() + "' ssh-add -q '" + AKeyFile + "'");
}

SshAgent::~SshAgent() { StopProcess(FPid); }

} // namespace plovik::test
