// Real peers for end-to-end tests: a pyftpdlib FTP server and a microsocks SOCKS 5
// proxy, both on 127.0.0.1 with an ephemeral port and a fresh temporary root.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/types.h>

namespace plovik::test {

// A temporary directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
    std::string FPath;
};

std::string ReadFileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, const std::string& ABytes);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t ACount, unsigned ASeed = 1);

// How a test FTP server is run.
struct FtpServerOptions {
    std::string User = "tester";
    std::string Password = "secret";
    // 127.0.0.1, or ::1 alone.
    std::string Host = "127.0.0.1";
    // FTP over TLS (RFC 4217) with pyftpdlib's TLS handler: explicit after AUTH TLS, or
    // implicit from the connection's first byte.
    enum TTLS { tlsNone, tlsExplicit, tlsImplicit } TLS = tlsNone;
    // The server's certificate, chain and key in one PEM file (TestCertificates).
    std::string CertFile;
    // The server refuses USER before AUTH TLS, or PASV/PORT before PROT P.
    bool ControlTLSRequired = false;
    bool DataTLSRequired = false;
    // Quirks of real servers: PROT P refused (536); data connections ended by a bare TCP
    // close, without TLS's close_notify.
    bool RefuseProtP = false;
    bool DataWithoutCloseNotify = false;
    // A data connection that does not resume a TLS session is refused with "522 SSL
    // connection failed: session reuse required", as some servers do by default.
    bool RequireSessionReuse = false;
    // Data connections present this certificate (TestCertificates) instead of CertFile's.
    std::string DataCertFile;
    // More connections from one address than this are refused with 421 (0: no limit).
    int MaxConnectionsPerIP = 0;
    // Hash commands: XSHA256/XSHA1, HASH (with OPTS HASH), or XSHA256 with wrong digests.
    enum THash { hashNone, hashX, hashHash, hashLying } Hash = hashNone;
    // No MLST and MLSD: listings by NLST alone.
    bool NoMachineListing = false;
    // Each download's data at most this many bytes a second (0: no limit; plain FTP).
    int SendLimit = 0;
    // Each upload's data read at most this many bytes a second (0: no limit; plain FTP).
    int ReceiveLimit = 0;
};

// pyftpdlib run by /usr/bin/python3 on AHost (127.0.0.1, or ::1 alone): user "tester"
// with password "secret" and full rights on Root(). The constructor waits until the
// port answers; the destructor ends the server by its process id.
class FtpServer {
public:
    explicit FtpServer(const std::string& AUser = "tester", const std::string& APassword = "secret",
                       const std::string& AHost = "127.0.0.1");
    explicit FtpServer(const FtpServerOptions& AOptions);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;
    int Port() const { return FPort; }
    const std::string& Root() const { return FRoot.Path(); }
    const std::string& User() const { return FUser; }
    const std::string& Password() const { return FPassword; }
    const std::string& Host() const { return FHost; }

private:
    TempDir FRoot;
    std::string FUser, FPassword, FHost;
    pid_t FPid = -1;
    int FPort = 0;
};

// microsocks on AHost (127.0.0.1, or ::1 alone); with a user name, clients must
// authenticate.
class SocksProxy {
public:
    explicit SocksProxy(const std::string& AUser = "", const std::string& APassword = "",
                        const std::string& AHost = "127.0.0.1");
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;
    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

// Whether a TCP port on AHost (127.0.0.1 or ::1) accepts connections.
bool PortAnswers(int APort, const std::string& AHost = "127.0.0.1");
// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: a
// bound socket that does not listen holds it, so no other test can take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    // The same on AHost (127.0.0.1 or ::1), at APort when it is not 0; raises when that
    // port is taken there.
    ClosedPort(const std::string& AHost, int APort);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};

// A TCP port on AHost (127.0.0.1 or ::1; APort, or any when 0) that takes no connection
// and refuses none for as long as the object lives: a listener whose queue is full, so a
// connect to it waits unanswered, as to an address no route reaches. Raises when the port
// is taken there, or when a connect to it does not stay pending.
class UnansweredPort {
public:
    explicit UnansweredPort(const std::string& AHost = "127.0.0.1", int APort = 0);
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
    // The connections that fill its queue, and those that wait behind them.
    std::vector<int> FFillers;
};

// The first of ACount consecutive ports that are free on 127.0.0.1 now. They lie below
// the system's ephemeral range, so no connection of a test running alongside is given
// one of them meanwhile. Raises when none is found.
int FreePortRange(int ACount);

// A server made by AMake(port) on one loopback address, with its port held on AOther
// (127.0.0.1 or ::1) so that a connect there is refused or, with AUnanswered, left
// unanswered: the two addresses of one name, one of them out of reach. Tests alongside
// use 127.0.0.1 heavily, so a port of theirs (or one in TIME_WAIT) is not free there:
// when AOther is 127.0.0.1 the port is taken there first, below the ephemeral range, and
// AMake must listen on it; else AMake gets 0 and its port is taken on ::1 after it. A
// few ports are tried.
template <class TServer>
struct ServedOnOneAddress {
    ServedOnOneAddress(const std::function<std::unique_ptr<TServer>(int APort)>& AMake, const std::string& AOther,
                       bool AUnanswered = false)
    {
        const bool otherFirst = AOther == "127.0.0.1";
        std::string failure;
        for (int attempt = 0; attempt < 50 && !Server; ++attempt) {
            try {
                std::unique_ptr<TServer> server;
                const int port = otherFirst ? FreePortRange(1) : 0;
                if (!otherFirst)
                    server = AMake(0);
                Hold(AOther, otherFirst ? port : server->Port(), AUnanswered);
                Server = otherFirst ? AMake(port) : std::move(server);
            } catch (const std::runtime_error& e) {
                Refusing.reset();
                Unanswered.reset();
                failure = e.what();
            }
        }
        if (!Server)
            throw std::runtime_error("no port free on both loopback addresses: " + failure);
    }
    int Port() const { return Server->Port(); }

    std::unique_ptr<TServer> Server;
    std::unique_ptr<ClosedPort> Refusing;
    std::unique_ptr<UnansweredPort> Unanswered;

private:
    void Hold(const std::string& AHost, int APort, bool AUnanswered)
    {
        if (AUnanswered)
            Unanswered = std::make_unique<UnansweredPort>(AHost, APort);
        else
            Refusing = std::make_unique<ClosedPort>(AHost, APort);
    }
};

} // namespace plovik::test
