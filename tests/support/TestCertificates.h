// Certificates made afresh for each test run: a private certificate authority and the
// server certificates the TLS tests need, good and faulty, as PEM files in a temporary
// directory that lives as long as the test program.
#pragma once

#include <string>

#include "tests/support/RealServers.h"

namespace plovik::test {

// One server certificate: a PEM file holding the certificate, the chain up to the
// private authority and the private key (what pyftpdlib's certfile takes), and the
// SHA-256 fingerprint in the handler's "AB:CD:..." form.
struct ServerCertificate {
    std::string File;
    std::string Fingerprint;
};

struct TestCertificates {
    std::string CAFile;            // the private authority's certificate
    std::string CADirectory;       // the same, filed under its subject hash as in /etc/ssl/certs
    ServerCertificate Good;        // localhost, 127.0.0.1 and ::1, issued by the authority
    ServerCertificate Expired;     // as Good, but its validity ended yesterday
    ServerCertificate WrongName;   // for wrong-name.example.invalid only
    ServerCertificate SelfSigned;  // names right, but it signs itself
    ServerCertificate Other;       // as Good, another key: "the server's certificate changed"
    ServerCertificate CommonNameOnly; // CN=localhost, issued by the authority, without subjectAltName
};

// Made on first use; the same for the rest of the run.
const TestCertificates& Certificates();

// A pyftpdlib server with explicit TLS and the Good certificate that refuses the login
// and every data connection without it.
FtpServerOptions TlsRequiredServer();

} // namespace plovik::test
