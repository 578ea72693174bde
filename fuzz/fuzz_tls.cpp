// FTP over TLS from a hostile server: the plain greeting and AUTH TLS reply, the TLS
// handler's switch, and what comes through TLS afterwards (the login, PBSZ, PROT, TYPE,
// SYST replies), all from the fuzzer's bytes over an in-memory transport.
//
// The first byte picks the TLS setting (bits 0-1), what stands behind the switch (bit
// 2): either the fuzzer's bytes raw (a handshake made of garbage, cut records, oversized
// records) or a real TLS server in memory whose session carries the fuzzer's bytes as
// the replies; PROT C (bit 3), a silent end instead of a close (bit 4), whether the
// certificate hook trusts the server (bit 5) and the size of the pieces (bits 6-7). The
// second byte is the length of the plain-text part: greeting and AUTH TLS reply.
//
// Invariants: only errors of the EIdException tree leave the component; with TLS
// required (or implicit) nothing but "AUTH TLS" goes out in plain text, so nothing of
// the login before the handshake has succeeded; a failed connect leaves it closed; no
// status text shows the password.

#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerTLS.h"

using namespace plovik;
using namespace plovik::fuzz;

namespace {

const char* const Password = "pw-7f3a9c";

// A server context with a self-signed P-256 certificate, made once.
SSL_CTX* ServerContext()
{
    static SSL_CTX* context = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        return ctx;
    }();
    return context;
}

// The transport: plain bytes first, then either raw bytes or a TLS server in memory.
class FuzzTLSHandler : public TIdIOHandlerTLS {
public:
    FuzzTLSHandler(std::string APlain, std::string ATLS, bool ARealServer, size_t AChunk, bool ATimeoutAtEnd)
        : FPlain(std::move(APlain)), FTLS(std::move(ATLS)), FRealServer(ARealServer), FChunk(AChunk),
          FTimeoutAtEnd(ATimeoutAtEnd)
    {
        if (FRealServer) {
            FServer = SSL_new(ServerContext());
            FToServer = BIO_new(BIO_s_mem());
            FFromServer = BIO_new(BIO_s_mem());
            SSL_set_bio(FServer, FToServer, FFromServer);
            SSL_set_accept_state(FServer);
        }
    }
    ~FuzzTLSHandler() override
    {
        FuzzTLSHandler::Deactivate();
        if (FServer != nullptr)
            SSL_free(FServer);
    }

    bool IsOpen() override { return FOpen; }
    void Deactivate() override
    {
        TIdIOHandlerTLS::Deactivate();
        FOpen = false;
    }
    bool IsReadable(int32_t ATimeout) override
    {
        if (!InSession())
            return FOpen && (FPlainPos < FPlain.size() || !FTimeoutAtEnd);
        return TIdIOHandlerTLS::IsReadable(ATimeout);
    }
    int32_t ReceiveInto(void* ABuffer, int32_t ALength) override
    {
        if (!InSession()) {
            if (!FOpen)
                throw EIdClosedSocket();
            const size_t n = std::min({FPlain.size() - FPlainPos, FChunk, static_cast<size_t>(ALength)});
            std::copy_n(FPlain.data() + FPlainPos, n, static_cast<char*>(ABuffer));
            FPlainPos += n;
            return static_cast<int32_t>(n);
        }
        return TIdIOHandlerTLS::ReceiveInto(ABuffer, ALength);
    }
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override
    {
        if (!InSession()) {
            if (!FOpen)
                throw EIdClosedSocket();
            PlainWritten.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ALength));
            return ALength;
        }
        return TIdIOHandlerTLS::SendFrom(ABuffer, ALength);
    }

    std::string PlainWritten;

protected:
    void RawConnect(const std::string&, int32_t, const std::string&, int32_t, int32_t, int32_t, int32_t) override
    {
        FOpen = true;
    }
    bool RawReadable(int32_t) override
    {
        Pump();
        return FOpen && (FInputPos < FInput.size() || !FTimeoutAtEnd);
    }
    int32_t RawReceive(void* ABuffer, int32_t ALength) override
    {
        Pump();
        if (FInputPos >= FInput.size())
            return FTimeoutAtEnd ? RawWouldBlock : 0;
        const size_t n = std::min({FInput.size() - FInputPos, FChunk, static_cast<size_t>(ALength)});
        std::copy_n(FInput.data() + FInputPos, n, static_cast<char*>(ABuffer));
        FInputPos += n;
        return static_cast<int32_t>(n);
    }
    int32_t RawSend(const void* ABuffer, int32_t ALength) override
    {
        if (FRealServer)
            BIO_write(FToServer, ABuffer, ALength);
        return ALength;
    }

private:
    // The server's turn: the handshake, then the fuzzer's bytes as application data.
    void Pump()
    {
        if (!FRealServer) {
            if (FInput.empty() && !FTLS.empty())
                FInput.swap(FTLS);
            return;
        }
        if (!SSL_is_init_finished(FServer)) {
            SSL_do_handshake(FServer);
        } else {
            char scrap[4096];
            while (SSL_read(FServer, scrap, sizeof scrap) > 0) {
            }
            if (FTLSPos < FTLS.size()) {
                const size_t n = std::min(FTLS.size() - FTLSPos, FChunk * 16);
                SSL_write(FServer, FTLS.data() + FTLSPos, static_cast<int>(n));
                FTLSPos += n;
            } else if (!FServerClosed) {
                FServerClosed = true;
                if (!FTimeoutAtEnd)
                    SSL_shutdown(FServer);
            }
        }
        ERR_clear_error();
        char out[16384];
        int n;
        while ((n = BIO_read(FFromServer, out, sizeof out)) > 0)
            FInput.append(out, static_cast<size_t>(n));
    }

    std::string FPlain;
    size_t FPlainPos = 0;
    std::string FTLS;
    size_t FTLSPos = 0;
    bool FRealServer;
    size_t FChunk;
    bool FTimeoutAtEnd;
    bool FOpen = false;
    std::string FInput;
    size_t FInputPos = 0;
    SSL* FServer = nullptr;
    BIO* FToServer = nullptr;
    BIO* FFromServer = nullptr;
    bool FServerClosed = false;
};

const TIdFTPUseTLS Settings[] = {utExplicitOptional, utExplicitRequired, utImplicit};

} // namespace

// Keeps the client context (the system's store, loaded once) for the whole run, as a
// window with an open connection would.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    plovik::fuzz::KeepStack();
    static TIdIOHandlerTLS* control = new TIdIOHandlerTLS(nullptr);
    static TIdIOHandlerTLS* data = new TIdIOHandlerTLS(nullptr);
    data->ShareSessionOf(control);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t setup = in.Byte();
    std::string plain = in.Take(in.Byte());
    const std::string tls = in.Rest();
    const TIdFTPUseTLS useTLS = Settings[(setup & 3) % 3];
    const bool realServer = (setup & 4) != 0;
    const size_t chunk = 1u + (setup >> 6) * 97u;

    auto* handler = new FuzzTLSHandler(plain, tls, realServer, chunk, (setup & 16) != 0);
    std::vector<std::string> statuses;
    TIdFTP ftp;
    ftp.SetOnStatus([&](TObject*, TIdStatus, const std::string& AText) { statuses.push_back(AText); });
    ftp.SetHost("127.0.0.1");
    ftp.SetUsername("user");
    ftp.SetPassword(Password);
    ftp.SetReadTimeout(1);
    ftp.SetMaxLineLength(4096);
    ftp.SetIOHandler(handler);
    ftp.SetUseTLS(useTLS);
    ftp.SetDataProtection((setup & 8) ? dpClear : dpPrivate);
    const bool trust = (setup & 32) != 0;
    ftp.SetOnVerifyCertificate([&](TObject*, const TIdTLSCertificateInfo& ACert, bool& VAccept) {
        FUZZ_CHECK(!ACert.Fingerprint.empty());
        VAccept = trust;
    });

    bool connected = false;
    try {
        ftp.ConnectAndLogin(true, -1);
        connected = true;
        // Logged in with TLS required: only over TLS.
        if (useTLS != utExplicitOptional)
            FUZZ_CHECK(ftp.ControlEncrypted());
        (void)ftp.CurrentDirectory();
    } catch (const EIdException&) {
    }
    if (!connected)
        FUZZ_CHECK(!ftp.IsConnected());
    if (useTLS != utExplicitOptional) {
        // Nothing in plain text but the request to switch.
        const std::string auth = "AUTH TLS\r\n";
        FUZZ_CHECK(handler->PlainWritten.empty() || handler->PlainWritten == auth);
    }
    for (const std::string& s : statuses)
        FUZZ_CHECK(s.find(Password) == std::string::npos);
    ftp.SetIOHandler(nullptr);
    delete handler;
    return 0;
}
