/*
 * Builds a private authority and the server certificates in memory with OpenSSL, then writes them
 * as PEM files into a temporary directory. The authority comes first, because its key signs the
 * issued certificates and its own certificate is appended to their files. Certificates() runs all
 * this once and keeps the result, with the directory, until the program ends. TlsRequiredServer()
 * draws on it, so calling that can be what triggers the making.
 */
#include "tests/support/TestCertificates.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "socket/IdIOHandlerTLS.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

namespace {

// These deleters let the smart pointers below release OpenSSL objects even when Check throws
// halfway.
struct KeyFree {
    void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct CertFree {
    void operator()(X509* ACert) const { X509_free(ACert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool AOk, const char* AWhat)
{
    if (!AOk)
        throw std::runtime_error(std::string("making test certificates: ") + AWhat);
}

Key NewKey()
{
    // P-256: made in well under a millisecond, unlike an RSA key.
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    return key;
}

// The context tells OpenSSL which certificates to compute from: "hash" uses the subject's public
// key and "keyid" the issuer's key identifier. The public key must therefore be set before this is
// called. X509_add_ext stores a copy, so the extension is freed here.
void AddExtension(X509* ACert, X509* AIssuer, int ANid, const char* AValue)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, AIssuer, ACert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, ANid, AValue);
    Check(extension != nullptr, AValue);
    X509_add_ext(ACert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for ACommonName valid from AFromDays to AToDays around now, signed by
// AIssuerKey as AIssuer (itself when AIssuer is none).
Cert NewCertificate(EVP_PKEY* AKey, const std::string& ACommonName, const char* AAltNames, bool AIsAuthority,
                    X509* AIssuer, EVP_PKEY* AIssuerKey, long AFromDays, long AToDays, long ASerial)
{
    Cert cert(X509_new());
    // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ASerial);
    // The offsets are seconds from now, so -1 day becomes -86400 and the certificate is already
    // valid when the test starts, even if clocks differ a little.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), AFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), AToDays * 86400);
    X509_set_pubkey(cert.get(), AKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Plovik tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ACommonName.c_str()),
                               -1, -1, 0);
    // A certificate without an issuer names itself. Its subject must be complete by now, because
    // the next line copies it into the issuer field.
    X509* issuer = AIssuer != nullptr ? AIssuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    if (AIsAuthority) {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        if (AAltNames != nullptr)
            AddExtension(cert.get(), issuer, NID_subject_alt_name, AAltNames);
        // Refers to the issuer's subject key identifier, which the authority received when it was
        // made by this same function. Self-signed certificates go without it.
        if (AIssuer != nullptr)
            AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // AIssuerKey must be the key belonging to AIssuer, or the chain will not verify.
    Check(X509_sign(cert.get(), AIssuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

std::string Fingerprint(X509* ACert)
{
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free once the bytes are copied. The fingerprint is thus taken over the DER form, not
    // the PEM text.
    const int length = i2d_X509(ACert, &der);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return TLSFingerprintOf(bytes);
}

// The order of ACerts is kept in the file, so the server's own certificate must come before its
// issuer. The key is written unencrypted; without AKey the file holds certificates only.
void WritePem(const std::string& APath, const std::vector<X509*>& ACerts, EVP_PKEY* AKey)
{
    BIO* out = BIO_new_file(APath.c_str(), "w");
    Check(out != nullptr, APath.c_str());
    for (X509* cert : ACerts)
        PEM_write_bio_X509(out, cert);
    if (AKey != nullptr)
        PEM_write_bio_PrivateKey(out, AKey, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
}

TestCertificates Make(const TempDir& ADir)
{
    TestCertificates made;
    constexpr const char* rightNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
    Key caKey = NewKey();
    Cert ca = NewCertificate(caKey.get(), "Plovik Test CA", nullptr, true, nullptr, caKey.get(), -1, 30, 1);
    made.CAFile = ADir.File("ca.pem");
    WritePem(made.CAFile, {ca.get()}, nullptr);
    made.CADirectory = ADir.File("ca-directory");
    Check(::mkdir(made.CADirectory.c_str(), 0700) == 0, "ca-directory");
    char hashName[32];
    // OpenSSL looks up an authority in a directory by the hash of its subject, as eight hex digits
    // and a counter: a hash of 0x1a2b3c gives "/001a2b3c.0". The leading slash joins it to the
    // directory.
    std::snprintf(hashName, sizeof hashName, "/%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr,
                                                                          nullptr, nullptr));
    WritePem(made.CADirectory + hashName, {ca.get()}, nullptr);

    // Each call makes a new key, so Good and Other differ in key and fingerprint although their
    // names and validity match.
    auto issue = [&](const std::string& AName, const std::string& ACommonName, const char* AAltNames, long AFrom,
                     long ATo, bool ASelfSigned, long ASerial) {
        Key key = NewKey();
        Cert cert = ASelfSigned
                        ? NewCertificate(key.get(), ACommonName, AAltNames, false, nullptr, key.get(), AFrom, ATo, ASerial)
                        : NewCertificate(key.get(), ACommonName, AAltNames, false, ca.get(), caKey.get(), AFrom, ATo,
                                         ASerial);
        ServerCertificate server;
        server.File = ADir.File(AName + ".pem");
        server.Fingerprint = Fingerprint(cert.get());
        if (ASelfSigned)
            WritePem(server.File, {cert.get()}, key.get());
        else
            WritePem(server.File, {cert.get(), ca.get()}, key.get());
        return server;
    };
    made.Good = issue("good", "localhost", rightNames, -1, 30, false, 2);
    // Valid from thirty days ago until yesterday, so the dates are its only fault.
    made.Expired = issue("expired", "localhost", rightNames, -30, -1, false, 3);
    made.WrongName = issue("wrong-name", "wrong-name.example.invalid", "DNS:wrong-name.example.invalid", -1, 30, false, 4);
    made.SelfSigned = issue("self-signed", "localhost", rightNames, -1, 30, true, 5);
    made.Other = issue("other", "localhost", rightNames, -1, 30, false, 6);
    // Without alternative names the extension is left out, and localhost appears in the common
    // name alone.
    made.CommonNameOnly = issue("common-name-only", "localhost", nullptr, -1, 30, false, 7);
    return made;
}

} // namespace

const TestCertificates& Certificates()
{
    // Declared before the certificates because Make writes into it; the paths handed out stay
    // valid as long as it exists.
    static TempDir dir;
    static const TestCertificates made = Make(dir);
    return made;
}

FtpServerOptions TlsRequiredServer()
{
    FtpServerOptions options;
    options.TLS = FtpServerOptions::tlsExplicit;
    options.CertFile = Certificates().Good.File;
    options.ControlTLSRequired = true;
    options.DataTLSRequired = true;
    return options;
}

} // namespace plovik::test
