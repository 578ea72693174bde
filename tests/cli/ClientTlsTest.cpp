// plovik-ftp over TLS against pyftpdlib's TLS handler, with certificates made for this
// run: ftpes:// and ftps:// byte-exact both ways, --tls against a plain server, a
// certificate that does not verify (nothing of the login sent), and TLS through microsocks.
#include <gtest/gtest.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"
#include "tests/support/TestCertificates.h"

namespace plovik::test {

namespace {

// Only the mode and the certificate file are set, so the other options keep their defaults. A call
// that names no certificate gets the one that verifies against Certificates().CAFile.
FtpServerOptions TlsServer(FtpServerOptions::TTLS AMode, const ServerCertificate& ACertificate = Certificates().Good)
{
    FtpServerOptions options;
    options.TLS = AMode;
    options.CertFile = ACertificate.File;
    return options;
}

class PlovikFtpTls : public ::testing::Test {
protected:
    // The client starts in FWork, so a relative local name such as copy.bin lands there. The
    // password travels in the environment, which keeps it out of the address and the arguments.
    CliResult Run(std::vector<std::string> AArguments)
    {
        CliRun run;
        run.Arguments = std::move(AArguments);
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = FWork.Path();
        return RunCli(run);
    }
    // An empty APath leaves the address ending in a slash, which names the login directory itself.
    static std::string Url(const char* AScheme, const FtpServer& AServer, const std::string& APath)
    {
        return std::string(AScheme) + "://tester@127.0.0.1:" + std::to_string(AServer.Port()) + "/" + APath;
    }

    TempDir FWork;
    // A TLS record carries at most 16384 bytes, so 300000 bytes need at least 19 records each way.
    const std::string FData = RandomBytes(300000, 5);
};

TEST_F(PlovikFtpTls, ExplicitAndImplicitAreByteExactBothWays)
{
    struct Case {
        const char* Scheme;
        FtpServerOptions::TTLS Mode;
    };
    // Each scheme gets its own server, but FWork is shared: the second get finds the copy.bin of
    // the first round and has to replace it.
    for (const Case& c : {Case{"ftpes", FtpServerOptions::tlsExplicit}, Case{"ftps", FtpServerOptions::tlsImplicit}}) {
        SCOPED_TRACE(c.Scheme);
        FtpServer server(TlsServer(c.Mode));
        WriteFileBytes(server.Root() + "/data.bin", FData);
        CliResult get = Run({"-v", "--cacert", Certificates().CAFile, "get", Url(c.Scheme, server, "data.bin"), "copy.bin"});
        ASSERT_EQ(get.ExitCode, 0) << get.Err;
        EXPECT_EQ(ReadFileBytes(FWork.File("copy.bin")), FData);
        EXPECT_NE(get.Err.find("> PROT P"), std::string::npos) << "listings and files encrypted too: " << get.Err;
        // The -v log also covers the login, so this shows that the password is masked there.
        EXPECT_EQ(get.Err.find("secret"), std::string::npos);
        // The upload sends the file just fetched, which is why a failed get ends the test before
        // this point.
        CliResult put = Run({"--cacert", Certificates().CAFile, "put", FWork.File("copy.bin"), Url(c.Scheme, server, "back.bin")});
        ASSERT_EQ(put.ExitCode, 0) << put.Err;
        EXPECT_EQ(ReadFileBytes(server.Root() + "/back.bin"), FData);
    }
}

TEST_F(PlovikFtpTls, ACertificateThatDoesNotVerifyFailsBeforeTheLogin)
{
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit, Certificates().SelfSigned));
    WriteFileBytes(server.Root() + "/data.bin", FData);
    // The checks on the log need -v; without it, a missing USER line would prove nothing.
    CliResult r = Run({"-v", "--cacert", Certificates().CAFile, "ls", Url("ftpes", server, "")});
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    EXPECT_NE(r.Err.find("self-signed"), std::string::npos) << r.Err;
    // Explicit TLS starts on a plain connection, so a USER sent too early would cross the network
    // readable.
    EXPECT_EQ(r.Err.find("> USER"), std::string::npos) << "nothing of the login before a good handshake: " << r.Err;
    // Without the test authority, the system's store does not know the good one either.
    FtpServer good(TlsServer(FtpServerOptions::tlsExplicit));
    CliResult unknown = Run({"ls", Url("ftpes", good, "")});
    EXPECT_EQ(unknown.ExitCode, 3) << unknown.Err;
    EXPECT_NE(unknown.Err.find("unknown authority"), std::string::npos) << unknown.Err;
}

TEST_F(PlovikFtpTls, TlsOptionAgainstAPlainServer)
{
    FtpServer plain;
    WriteFileBytes(plain.Root() + "/data.bin", FData);
    // With "try" a server without TLS is no error: the transfer goes on in the clear, but the user
    // is told.
    CliResult tried = Run({"--tls=try", "get", Url("ftp", plain, "data.bin"), "copy.bin"});
    ASSERT_EQ(tried.ExitCode, 0) << tried.Err;
    EXPECT_NE(tried.Err.find("not encrypted"), std::string::npos) << "a fallback says so: " << tried.Err;
    EXPECT_EQ(ReadFileBytes(FWork.File("copy.bin")), FData);

    // With "explicit" there is no fallback: the run ends with 3, like a failed certificate check,
    // and before any USER.
    CliResult required = Run({"-v", "--tls=explicit", "ls", Url("ftp", plain, "")});
    EXPECT_EQ(required.ExitCode, 3) << required.Err;
    EXPECT_EQ(required.Err.find("> USER"), std::string::npos) << required.Err;

    CliResult bad = Run({"--tls=maybe", "ls", Url("ftp", plain, "")});
    EXPECT_EQ(bad.ExitCode, 2);
    // The missing authority file gives its own exit code, 6, and not the 3 of a TLS failure,
    // although this server could not offer TLS either.
    CliResult noFile = Run({"--cacert", FWork.File("absent.pem"), "ls", Url("ftpes", plain, "")});
    EXPECT_EQ(noFile.ExitCode, 6) << noFile.Err;
}

TEST_F(PlovikFtpTls, ThroughASocks5Proxy)
{
    SocksProxy proxy;
    FtpServer server(TlsServer(FtpServerOptions::tlsExplicit));
    WriteFileBytes(server.Root() + "/data.bin", FData);
    // The handshake runs through the proxy, and the server's certificate is checked against the
    // test authority just as on a direct connection.
    CliResult get = Run({"--socks5", "127.0.0.1:" + std::to_string(proxy.Port()), "--cacert", Certificates().CAFile,
                         "get", Url("ftpes", server, "data.bin"), "copy.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(FWork.File("copy.bin")), FData);
}

} // namespace

} // namespace plovik::test
