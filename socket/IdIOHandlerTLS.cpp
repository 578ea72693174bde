#include "socket/IdIOHandlerTLS.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "stack/IdStack.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// The shared client context

class TIdTLSContext {
public:
    explicit TIdTLSContext(const std::string& ACAFile);
    ~TIdTLSContext() { SSL_CTX_free(FHandle); }
    TIdTLSContext(const TIdTLSContext&) = delete;
    TIdTLSContext& operator=(const TIdTLSContext&) = delete;

    SSL_CTX* Handle() const { return FHandle; }
    const std::string& CAFile() const { return FCAFile; }

private:
    SSL_CTX* FHandle = nullptr;
    std::string FCAFile;
};

namespace {

std::string OpenSSLErrorText(unsigned long ACode)
{
    if (ACode == 0)
        return RSTLSUnknownError;
    const char* reason = ERR_reason_error_string(ACode);
    if (reason != nullptr)
        return reason;
    char text[256];
    ERR_error_string_n(ACode, text, sizeof text);
    return text;
}

// The index under which an SSL object keeps its handler, for the verify callback.
int HandlerIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

// Reaches the handler's raw transport and verification record from OpenSSL's callbacks.
struct TIdTLSBioAccess {
    // At most this many chain errors are kept: a hostile chain cannot grow the list.
    static constexpr size_t MaxVerifyErrors = 16;

    static int Write(BIO* ABio, const char* AData, int ALength)
    {
        auto* handler = static_cast<TIdIOHandlerTLS*>(BIO_get_data(ABio));
        BIO_clear_retry_flags(ABio);
        if (ALength <= 0)
            return 0;
        if (handler->FDeactivated.load()) {
            handler->FRawErrno = ENOTSOCK;
            return -1;
        }
        int32_t sent;
        try {
            sent = handler->RawSend(AData, ALength);
        } catch (...) {
            handler->FRawException = std::current_exception();
            return -1;
        }
        if (sent == ALength)
            return sent;
        if (sent == 0)
            handler->FRawSendClosed = true;
        else
            handler->FRawErrno = errno != 0 ? errno : EIO;
        return -1;
    }

    static int Read(BIO* ABio, char* ABuffer, int ALength)
    {
        auto* handler = static_cast<TIdIOHandlerTLS*>(BIO_get_data(ABio));
        BIO_clear_retry_flags(ABio);
        if (ALength <= 0)
            return 0;
        if (handler->FDeactivated.load()) {
            handler->FRawErrno = ENOTSOCK;
            return -1;
        }
        int32_t received;
        try {
            received = handler->RawReceive(ABuffer, ALength);
        } catch (...) {
            handler->FRawException = std::current_exception();
            return -1;
        }
        if (received > 0)
            return received;
        if (received == TIdIOHandlerTLS::RawWouldBlock) {
            BIO_set_retry_read(ABio);
            return -1;
        }
        if (received == 0) {
            handler->FRawEOF = true;
            return 0;
        }
        handler->FRawErrno = errno != 0 ? errno : EIO;
        return -1;
    }

    static long Control(BIO* ABio, int ACommand, long, void*)
    {
        auto* handler = static_cast<TIdIOHandlerTLS*>(BIO_get_data(ABio));
        switch (ACommand) {
        case BIO_CTRL_FLUSH:
            return 1; // every write went out at once
        case BIO_CTRL_EOF:
            return handler != nullptr && handler->FRawEOF ? 1 : 0;
        default:
            return 0;
        }
    }

    static int Create(BIO* ABio)
    {
        BIO_set_init(ABio, 1);
        return 1;
    }

    static BIO_METHOD* Method()
    {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "plovik raw transport");
            BIO_meth_set_write(m, Write);
            BIO_meth_set_read(m, Read);
            BIO_meth_set_ctrl(m, Control);
            BIO_meth_set_create(m, Create);
            return m;
        }();
        return method;
    }

    // A HelloRequest after the handshake: the server asks for a renegotiation (TLS 1.2
    // and below). OpenSSL ignores it (SSL_OP_NO_RENEGOTIATION); the handler refuses the
    // session, since the server now waits for a handshake that will not come.
    static void Message(int AWritten, int, int AContentType, const void* ABuffer, size_t ALength, SSL* ASSL, void*)
    {
        if (AWritten || AContentType != SSL3_RT_HANDSHAKE || ALength < 1 ||
            static_cast<const unsigned char*>(ABuffer)[0] != SSL3_MT_HELLO_REQUEST)
            return;
        // One during the first handshake is ignored, as TLS asks (RFC 5246, 7.4.1.1).
        auto* handler = static_cast<TIdIOHandlerTLS*>(SSL_get_ex_data(ASSL, HandlerIndex()));
        if (handler != nullptr && handler->FEncrypted.load())
            handler->FRenegotiationAsked = true;
    }

    // Records every fault of the chain and lets the handshake go on: the decision is
    // made afterwards (CheckPeerCertificate), outside OpenSSL's call, where the caller's
    // hook may take its time.
    static int Verify(int APreverifyOk, X509_STORE_CTX* AContext)
    {
        if (APreverifyOk)
            return 1;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(AContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* handler = ssl == nullptr ? nullptr : static_cast<TIdIOHandlerTLS*>(SSL_get_ex_data(ssl, HandlerIndex()));
        if (handler != nullptr && handler->FVerifyErrors.size() < MaxVerifyErrors)
            handler->FVerifyErrors.push_back(X509_STORE_CTX_get_error(AContext));
        return 1;
    }
};

TIdTLSContext::TIdTLSContext(const std::string& ACAFile) : FCAFile(ACAFile)
{
    FHandle = SSL_CTX_new(TLS_client_method());
    if (FHandle == nullptr)
        throw EIdTLSError(Format(RSTLSHandshakeFailed, {std::string("-"), OpenSSLErrorText(ERR_get_error())}));
    SSL_CTX_set_min_proto_version(FHandle, TLS1_2_VERSION);
    // FTP over TLS needs no renegotiation, and a renegotiation in the middle of a
    // stream makes a send wait for the server's handshake.
    SSL_CTX_set_options(FHandle, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_msg_callback(FHandle, TIdTLSBioAccess::Message);
    SSL_CTX_set_verify(FHandle, SSL_VERIFY_PEER, TIdTLSBioAccess::Verify);
    // Debian's ca-certificates keeps every authority in /etc/ssl/certs under its subject's
    // hash: looked up there, only the ones a chain needs are read, while loading the
    // whole bundle costs some 50 ms per connect. SSL_CERT_DIR and SSL_CERT_FILE, when
    // set, are honoured as by every OpenSSL program.
    SSL_CTX_set_default_verify_dir(FHandle);
    if (std::getenv(X509_get_default_cert_file_env()) != nullptr)
        SSL_CTX_set_default_verify_file(FHandle);
    if (!ACAFile.empty() && SSL_CTX_load_verify_locations(FHandle, ACAFile.c_str(), nullptr) != 1) {
        const std::string reason = OpenSSLErrorText(ERR_get_error());
        ERR_clear_error();
        SSL_CTX_free(FHandle);
        FHandle = nullptr;
        throw EIdTLSError(Format(RSTLSCAFileError, {ACAFile, reason}));
    }
    // Several records per receive: fewer system calls on a long download.
    SSL_CTX_set_read_ahead(FHandle, 1);
    SSL_CTX_set_default_read_buffer_len(FHandle, 4 * (16384 + 512));
}

// ---------------------------------------------------------------------------------
// Certificate texts

namespace {

std::string CertificateTime(const ASN1_TIME* ATime)
{
    std::tm tm{};
    if (ATime == nullptr || ASN1_TIME_to_tm(ATime, &tm) != 1)
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// A name as RFC 2253 text; control characters are escaped by the printer, and a hostile
// certificate cannot make the text longer than a window can show.
std::string NameText(const X509_NAME* AName)
{
    if (AName == nullptr)
        return std::string();
    BIO* out = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(out, AName, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(std::max<long>(0, std::min<long>(length, 1024))));
    BIO_free(out);
    return text;
}

std::string HexFingerprint(const unsigned char* ADigest, unsigned int ALength)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < ALength; ++i) {
        if (i > 0)
            text += ':';
        text += digits[ADigest[i] >> 4];
        text += digits[ADigest[i] & 15];
    }
    return text;
}

TIdTLSCertificateFault FaultOf(int AError)
{
    switch (AError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return cfExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return cfNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return cfWrongName;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return cfSelfSigned;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return cfUnknownIssuer;
    case X509_V_ERR_CERT_REVOKED:
        return cfRevoked;
    default:
        return cfInvalid;
    }
}

bool SameFingerprint(const std::string& A, const std::string& B)
{
    if (A.size() != B.size() || A.empty())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// OpenSSL's reasons for bytes that are no TLS record at all.
bool IsNotTLS(unsigned long ACode)
{
    if (ERR_GET_LIB(ACode) != ERR_LIB_SSL)
        return false;
    switch (ERR_GET_REASON(ACode)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
        return true;
    default:
        return false;
    }
}

class BusyScope {
public:
    explicit BusyScope(std::atomic<int32_t>& ACount) : FCount(ACount) { ++FCount; }
    ~BusyScope() { --FCount; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<int32_t>& FCount;
};

// Milliseconds left of a wait of ATimeout that began at AStart; -2 stays -2.
int32_t Remaining(int32_t ATimeout, std::chrono::steady_clock::time_point AStart)
{
    if (ATimeout < 0)
        return -2;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
    return static_cast<int32_t>(std::max<int64_t>(0, ATimeout - spent));
}

} // namespace

std::string TIdTLSCertificateInfo::FaultText() const
{
    std::string text;
    auto add = [&](TIdTLSCertificateFault AFault, const char* AText) {
        if (std::find(Faults.begin(), Faults.end(), AFault) == Faults.end())
            return;
        if (!text.empty())
            text += "; ";
        text += AText;
    };
    add(cfExpired, RSTLSFaultExpired);
    add(cfNotYetValid, RSTLSFaultNotYetValid);
    add(cfWrongName, RSTLSFaultWrongName);
    add(cfSelfSigned, RSTLSFaultSelfSigned);
    add(cfUnknownIssuer, RSTLSFaultUnknownIssuer);
    add(cfRevoked, RSTLSFaultRevoked);
    add(cfInvalid, RSTLSFaultInvalid);
    return text;
}

std::string TLSFingerprintOf(const std::string& ADerCertificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(ADerCertificate.data(), ADerCertificate.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return HexFingerprint(digest, length);
}

// ---------------------------------------------------------------------------------
// Life of a connection

TIdIOHandlerTLS::TIdIOHandlerTLS(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

TIdIOHandlerTLS::~TIdIOHandlerTLS()
{
    TIdIOHandlerTLS::Deactivate();
    DropSession();
    if (FResumeSession != nullptr)
        SSL_SESSION_free(FResumeSession);
    FResumeSession = nullptr;
}

void TIdIOHandlerTLS::DropSession()
{
    if (FSSL != nullptr)
        SSL_free(FSSL);
    FSSL = nullptr;
    FEncrypted = false;
    FFailed = false;
    FSessionReused = false;
    FClosedWithoutCloseNotify = false;
    FReceivedData = false;
    FReadEnd = reNone;
    FEndErrno = 0;
    FEndText.clear();
    FRawEOF = false;
    FRawErrno = 0;
    FRawSendClosed = false;
    FRawException = nullptr;
    FSentSinceReceive = false;
    FRenegotiationAsked = false;
    FProtocolVersion.clear();
    FCipherName.clear();
    FVerifyErrors.clear();
}

void TIdIOHandlerTLS::Activate()
{
    TIdIOHandlerSocket::Activate();
    DropSession();
    FTLSBegun = false;
    FPeerCertificate = TIdTLSCertificateInfo();
    FDeactivated = false;
}

void TIdIOHandlerTLS::Deactivate()
{
    // close_notify (RFC 8446, 6.1) tells the peer that the stream ended here and was not
    // cut. It is sent only when nothing else runs inside the handler: a close from
    // another thread (an abort) must not touch the session under the owning thread, and
    // an aborted stream should not look complete to the peer anyway.
    if (FEncrypted.load() && !FFailed.load() && !FDeactivated.load() && FSendCloseNotify.load() && FBusy.load() == 0 &&
        IsOpen()) {
        std::unique_lock<std::mutex> lock(FSSLLock, std::try_to_lock);
        if (lock.owns_lock() && FSSL != nullptr) {
            // Records the peer sent and nobody read (TLS 1.3 session tickets, during an
            // upload) would make the close a reset, and a reset can cost the peer the
            // end of what we sent before it has read it. What is there is read away.
            ReadAway(false);
            ERR_clear_error();
            SSL_shutdown(FSSL);
            ERR_clear_error();
            FRawException = nullptr;
            if (FSentSinceReceive)
                ReadAway(true);
        }
    }
    FDeactivated = true;
    TIdIOHandlerSocket::Deactivate();
}

void TIdIOHandlerTLS::ReadAway(bool AUntilClose)
{
    // After an upload the peer may not have read all we sent, and a server still
    // finishing its side of the handshake sends its session tickets only then (pyftpdlib
    // does when the upload fits the socket buffers). Tickets that reach a closed socket
    // draw a reset, and the reset throws the upload's unread tail away at the server, or
    // at a SOCKS proxy that closes both sides at our FIN. So after our close_notify the
    // socket stays open until the peer answers with its own or closes, within a bound.
    TIdSocketHandle* binding = SocketBinding();
    const auto start = std::chrono::steady_clock::now();
    const int32_t bound = HandshakeLimit() > 0 ? HandshakeLimit() : LingerLimit;
    char scrap[16384];
    for (int pieces = 0; pieces < 4096; ++pieces) {
        ERR_clear_error();
        FRawErrno = 0;
        const int result = SSL_read(FSSL, scrap, sizeof scrap);
        if (result > 0)
            continue;
        const int error = SSL_get_error(FSSL, result);
        ERR_clear_error();
        FRawException = nullptr;
        if (error != SSL_ERROR_WANT_READ || !AUntilClose || FDeactivated.load() || binding == nullptr ||
            !binding->HasDescriptor())
            return;
        const int32_t left = Remaining(bound, start);
        if (left <= 0 || !TheStack->SockIsReadable(binding->Descriptor(), left))
            return;
    }
}

void TIdIOHandlerTLS::ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP,
                                int32_t ABoundPort, int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout)
{
    FConnectedHost = AHost;
    RawConnect(AHost, APort, ABoundIP, ABoundPort, ABoundPortMin, ABoundPortMax, ATimeout);
    FDeactivated = false;
    if (FImplicitTLS)
        StartTLS();
}

void TIdIOHandlerTLS::SetCAFile(const std::string& AValue)
{
    FCAFile = AValue;
}

namespace {

// Connections that live at the same time share one context per CA file: a CA file is
// read once, and an authority looked up for one chain serves the next. Once the last
// connection has gone, the next one starts afresh, so a changed store is seen.
std::shared_ptr<TIdTLSContext> SharedContext(const std::string& ACAFile)
{
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<TIdTLSContext>> contexts;
    std::lock_guard<std::mutex> guard(lock);
    std::weak_ptr<TIdTLSContext>& slot = contexts[ACAFile];
    if (std::shared_ptr<TIdTLSContext> existing = slot.lock())
        return existing;
    auto made = std::make_shared<TIdTLSContext>(ACAFile);
    slot = made;
    return made;
}

} // namespace

std::shared_ptr<TIdTLSContext> TIdIOHandlerTLS::Context()
{
    if (!FContext || FContext->CAFile() != FCAFile)
        FContext = SharedContext(FCAFile);
    return FContext;
}

void TIdIOHandlerTLS::ShareSessionOf(TIdIOHandlerTLS* AControl)
{
    if (AControl == nullptr || AControl == this)
        return;
    FCAFile = AControl->FCAFile;
    FContext = AControl->Context();
    FHostName = AControl->FHostName.empty() ? AControl->FConnectedHost : AControl->FHostName;
    FTrustedFingerprint = AControl->FPeerCertificate.Fingerprint;
    FPinnedFingerprint = AControl->FPeerCertificate.Fingerprint;
    FHandshakeTimeout = AControl->FHandshakeTimeout;
    if (FResumeSession != nullptr)
        SSL_SESSION_free(FResumeSession);
    FResumeSession = nullptr;
    std::lock_guard<std::mutex> lock(AControl->FSSLLock);
    // Under TLS 1.3 this is the latest ticket the server sent after its handshake. A
    // copy: OpenSSL marks the session of a connection that ends without close_notify
    // (an aborted transfer) or with a fatal alert as not resumable, and every later
    // data connection must still resume the control connection's session.
    if (AControl->FSSL != nullptr)
        if (SSL_SESSION* session = SSL_get0_session(AControl->FSSL))
            FResumeSession = SSL_SESSION_dup(session);
}

// ---------------------------------------------------------------------------------
// The raw transport

void TIdIOHandlerTLS::RawConnect(const std::string& AHost, int32_t APort, const std::string& ABoundIP,
                                 int32_t ABoundPort, int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout)
{
    TIdIOHandlerSocket::ConnectTo(AHost, APort, ABoundIP, ABoundPort, ABoundPortMin, ABoundPortMax, ATimeout);
}

bool TIdIOHandlerTLS::RawReadable(int32_t ATimeout)
{
    return TIdIOHandlerSocket::IsReadable(ATimeout);
}

int32_t TIdIOHandlerTLS::RawReceive(void* ABuffer, int32_t ALength)
{
    TIdSocketHandle* binding = SocketBinding();
    if (binding == nullptr || !binding->HasDescriptor()) {
        errno = ENOTSOCK;
        return -1;
    }
    errno = 0;
    const int32_t result = binding->ReceiveBytes(ABuffer, ALength, Id_MSG_DONTWAIT);
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return RawWouldBlock;
    return result;
}

int32_t TIdIOHandlerTLS::RawSend(const void* ABuffer, int32_t ALength)
{
    const auto* data = static_cast<const uint8_t*>(ABuffer);
    int32_t sent = 0;
    while (sent < ALength) {
        const int32_t n = TIdIOHandlerSocket::SendFrom(data + sent, ALength - sent);
        if (n <= 0)
            return n;
        sent += n;
    }
    return sent;
}

void TIdIOHandlerTLS::RaisePendingRawError()
{
    if (FRawException) {
        std::exception_ptr failure = FRawException;
        FRawException = nullptr;
        std::rethrow_exception(failure);
    }
}

std::string TIdIOHandlerTLS::TakeOpenSSLError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // A record above TLS's limit (2^14 bytes of data and its overhead, RFC 8446, 5.2):
    // a hostile or broken peer; said plainly, with OpenSSL's words after it.
    if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
        (ERR_GET_REASON(code) == SSL_R_ENCRYPTED_LENGTH_TOO_LONG || ERR_GET_REASON(code) == SSL_R_PACKET_LENGTH_TOO_LONG ||
         ERR_GET_REASON(code) == SSL_R_DATA_LENGTH_TOO_LONG))
        return Format(RSTLSOversizedRecord, {OpenSSLErrorText(code)});
    return OpenSSLErrorText(code);
}

// ---------------------------------------------------------------------------------
// The handshake

void TIdIOHandlerTLS::StartTLS()
{
    if (FEncrypted.load())
        return;
    if (FFailed.load())
        throw EIdTLSError(RSTLSSessionFailed);
    if (!IsOpen())
        throw EIdClosedSocket();
    BusyScope busy(FBusy);
    const std::string host = FHostName.empty() ? FConnectedHost : FHostName;
    // From here on nothing goes out unchanged, whatever the handshake's outcome.
    FTLSBegun = true;
    {
        std::lock_guard<std::mutex> lock(FSSLLock);
        DropSession();
        FSSL = SSL_new(Context()->Handle());
        if (FSSL == nullptr) {
            FFailed = true;
            throw EIdTLSHandshakeFailed(Format(RSTLSHandshakeFailed, {host, TakeOpenSSLError()}));
        }
        SSL_set_ex_data(FSSL, HandlerIndex(), this);
        BIO* bio = BIO_new(TIdTLSBioAccess::Method());
        BIO_set_data(bio, this);
        SSL_set_bio(FSSL, bio, bio);
        X509_VERIFY_PARAM* param = SSL_get0_param(FSSL);
        // A name is matched against subjectAltName only, never the common name (RFC 9525).
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // An address is checked against the certificate's IP entries; a name against
        // its DNS entries, and announced by SNI (RFC 6066 allows no addresses there).
        if (!host.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            SSL_set_tlsext_host_name(FSSL, host.c_str());
        }
        // A copy of its own for this connection, for the same reason as in ShareSessionOf.
        if (FResumeSession != nullptr) {
            SSL_SESSION* copy = SSL_SESSION_dup(FResumeSession);
            if (copy != nullptr) {
                SSL_set_session(FSSL, copy);
                SSL_SESSION_free(copy);
            }
        }
        ERR_clear_error();
    }
    ReportStatus(hsStatusText, {Format(RSTLSStatusHandshake, {host})});

    const auto start = std::chrono::steady_clock::now();
    const int32_t timeout = HandshakeLimit();
    for (;;) {
        int result;
        int error;
        unsigned long code = 0;
        {
            std::lock_guard<std::mutex> lock(FSSLLock);
            ERR_clear_error();
            FRawErrno = 0;
            result = SSL_connect(FSSL);
            error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(FSSL, result);
            if (error == SSL_ERROR_SSL)
                code = ERR_peek_error();
        }
        if (result == 1)
            break;
        try {
            RaisePendingRawError();
        } catch (...) {
            FFailed = true;
            throw;
        }
        if (error == SSL_ERROR_WANT_READ && !FRawEOF && FRawErrno == 0) {
            if (!RawReadable(Remaining(timeout, start)) && !FDeactivated.load()) {
                FFailed = true;
                throw EIdReadTimeout();
            }
            if (FDeactivated.load()) {
                FFailed = true;
                throw EIdClosedSocket();
            }
            continue;
        }
        FFailed = true;
        std::string reason;
        {
            std::lock_guard<std::mutex> lock(FSSLLock);
            reason = TakeOpenSSLError();
        }
        if (FRawErrno != 0 && !FRawEOF) {
            errno = FRawErrno;
            TheStack->CheckSocketResult(Id_SOCKET_ERROR);
        }
        if (FRawEOF)
            reason = RSTLSClosedInHandshake;
        else if (IsNotTLS(code))
            reason = Format(RSTLSNotTLS, {reason});
        throw EIdTLSHandshakeFailed(Format(RSTLSHandshakeFailed, {host, reason}));
    }

    {
        std::lock_guard<std::mutex> lock(FSSLLock);
        FSessionReused = SSL_session_reused(FSSL) == 1;
        FProtocolVersion = SSL_get_version(FSSL);
        const SSL_CIPHER* cipher = SSL_get_current_cipher(FSSL);
        FCipherName = cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
    }
    try {
        CheckPeerCertificate(host);
    } catch (...) {
        FFailed = true;
        throw;
    }
    FEncrypted = true;
    ReportStatus(hsStatusText,
                 {Format(FSessionReused ? RSTLSStatusResumed : RSTLSStatusEstablished, {FProtocolVersion, FCipherName})});
}

void TIdIOHandlerTLS::CheckPeerCertificate(const std::string& AHost)
{
    TIdTLSCertificateInfo info;
    info.HostName = AHost;
    std::string der;
    long storedResult = X509_V_OK;
    {
        std::lock_guard<std::mutex> lock(FSSLLock);
        X509* peer = SSL_get1_peer_certificate(FSSL);
        if (peer == nullptr)
            throw EIdTLSCertificateRejected(Format(RSTLSCertificateRejected, {AHost, RSTLSNoPeerCertificate}), "");
        info.Subject = NameText(X509_get_subject_name(peer));
        info.Issuer = NameText(X509_get_issuer_name(peer));
        info.NotBefore = CertificateTime(X509_get0_notBefore(peer));
        info.NotAfter = CertificateTime(X509_get0_notAfter(peer));
        unsigned char* buffer = nullptr;
        const int length = i2d_X509(peer, &buffer);
        if (length > 0)
            der.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        OPENSSL_free(buffer);
        X509_free(peer);
        // A resumed session runs no chain check; the one of the session's first
        // handshake is kept with it.
        if (FSessionReused)
            storedResult = SSL_get_verify_result(FSSL);
    }
    info.Fingerprint = TLSFingerprintOf(der);
    std::vector<int> errors = FVerifyErrors;
    if (errors.empty() && storedResult != X509_V_OK)
        errors.push_back(static_cast<int>(storedResult));
    if (AHost.empty())
        errors.push_back(X509_V_ERR_HOSTNAME_MISMATCH);
    for (int error : errors) {
        const TIdTLSCertificateFault fault = FaultOf(error);
        if (std::find(info.Faults.begin(), info.Faults.end(), fault) == info.Faults.end())
            info.Faults.push_back(fault);
    }
    FPeerCertificate = info;
    // Only the certificate pinned (the control connection's) is taken, however well
    // another one verifies: another server may be answering.
    if (!FPinnedFingerprint.empty() && !SameFingerprint(info.Fingerprint, FPinnedFingerprint))
        throw EIdTLSCertificateRejected(Format(RSTLSCertificateRejected, {AHost, RSTLSNotControlCertificate}),
                                        info.Fingerprint);
    bool accept = info.Verified() || SameFingerprint(info.Fingerprint, FTrustedFingerprint);
    if (FOnVerifyCertificate)
        FOnVerifyCertificate(this, FPeerCertificate, accept);
    if (!accept) {
        const std::string why = info.Verified() ? std::string(RSTLSCertificateRefused) : info.FaultText();
        throw EIdTLSCertificateRejected(Format(RSTLSCertificateRejected, {AHost, why}), info.Fingerprint);
    }
}

// ---------------------------------------------------------------------------------
// Reading and writing

int32_t TIdIOHandlerTLS::HandshakeLimit() const
{
    if (FHandshakeTimeout > 0)
        return FHandshakeTimeout;
    return ReadTimeout() > 0 ? ReadTimeout() : -2;
}

bool TIdIOHandlerTLS::NoteRenegotiation()
{
    if (!FRenegotiationAsked)
        return false;
    if (FReadEnd == reNone) {
        FReadEnd = reTLSError;
        FEndText = RSTLSRenegotiationRefused;
    }
    ERR_clear_error();
    return true;
}

bool TIdIOHandlerTLS::InSession() const
{
    return FEncrypted.load() || FFailed.load();
}

int32_t TIdIOHandlerTLS::EndedSessionResult(bool ASending)
{
    // Never the raw socket: what it carries is the session's records, not plain text.
    if (!IsOpen())
        throw EIdClosedSocket();
    if (FFailed.load() && !FEncrypted.load())
        throw EIdTLSError(RSTLSSessionFailed);
    if (FFailed.load() && ASending)
        throw EIdTLSError(RSTLSSessionFailed);
    // Closed from another thread while this one was about to use it: as a close.
    return 0;
}

void TIdIOHandlerTLS::NoteReadEnd(int AError)
{
    if (AError == SSL_ERROR_ZERO_RETURN) {
        FReadEnd = reCloseNotify;
    } else if (FRawErrno != 0) {
        FReadEnd = reSocketError;
        FEndErrno = FRawErrno;
    } else if (FRawEOF) {
        FReadEnd = reTruncated;
    } else {
        FReadEnd = reTLSError;
        FEndText = Format(RSTLSReadFailed, {TakeOpenSSLError()});
    }
    ERR_clear_error();
}

int32_t TIdIOHandlerTLS::ReadEndResult()
{
    switch (FReadEnd) {
    case reCloseNotify:
        return 0;
    case reTruncated:
        if (FRequireCloseNotify && (FReceivedData || !FEmptyMayEndBare))
            throw EIdTLSConnectionTruncated();
        FClosedWithoutCloseNotify = true;
        return 0;
    case reSocketError:
        errno = FEndErrno;
        return Id_SOCKET_ERROR;
    case reTLSError:
        throw EIdTLSError(FEndText);
    case reNone:
    default:
        return 0;
    }
}

bool TIdIOHandlerTLS::IsReadable(int32_t ATimeout)
{
    if (!FEncrypted.load() || FDeactivated.load()) {
        // After a failed handshake the stream is no plain text: the receive raises.
        if (FFailed.load() && IsOpen() && !FDeactivated.load())
            return true;
        return TIdIOHandlerSocket::IsReadable(ATimeout);
    }
    BusyScope busy(FBusy);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (FReadEnd != reNone)
            return true;
        {
            std::lock_guard<std::mutex> lock(FSSLLock);
            if (SSL_pending(FSSL) > 0)
                return true;
            ERR_clear_error();
            FRawErrno = 0;
            uint8_t byte;
            const int result = SSL_peek(FSSL, &byte, 1);
            if (NoteRenegotiation() || result > 0)
                return true;
            const int error = SSL_get_error(FSSL, result);
            if (error != SSL_ERROR_WANT_READ && !FRawException) {
                NoteReadEnd(error);
                return true;
            }
        }
        RaisePendingRawError();
        // A partial record: wait for the rest within what is left of the time-out.
        if (!RawReadable(Remaining(ATimeout, start)))
            return false;
        if (FDeactivated.load())
            return true;
    }
}

int32_t TIdIOHandlerTLS::ReceiveInto(void* ABuffer, int32_t ALength)
{
    if (!InSession())
        return TIdIOHandlerSocket::ReceiveInto(ABuffer, ALength);
    if (FFailed.load() || FDeactivated.load())
        return EndedSessionResult(false);
    if (ALength <= 0)
        return 0;
    BusyScope busy(FBusy);
    const auto start = std::chrono::steady_clock::now();
    const int32_t readLimit = ReadTimeout() > 0 ? ReadTimeout() : -2;
    auto* out = static_cast<uint8_t*>(ABuffer);
    int32_t total = 0;
    while (FReadEnd == reNone && total < ALength) {
        int result;
        int error = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> lock(FSSLLock);
            ERR_clear_error();
            FRawErrno = 0;
            result = SSL_read(FSSL, out + total, ALength - total);
            if (NoteRenegotiation() && result <= 0) {
                result = 0;
                error = SSL_ERROR_SSL;
            } else if (result <= 0) {
                error = SSL_get_error(FSSL, result);
                if (error != SSL_ERROR_WANT_READ && !FRawException)
                    NoteReadEnd(error);
            }
        }
        RaisePendingRawError();
        if (result > 0) {
            total += result;
            continue;
        }
        if (error != SSL_ERROR_WANT_READ)
            break;
        // Whatever is decrypted goes up now; only an empty receive waits, as recv does.
        if (total > 0)
            break;
        // Bounded as a plain receive is, by the read time-out.
        if (!RawReadable(Remaining(readLimit, start)) && !FDeactivated.load() && IsOpen()) {
            if (readLimit >= 0 && Remaining(readLimit, start) == 0)
                throw EIdReadTimeout();
            continue; // a wait woken without bytes: wait again
        }
        if (FDeactivated.load() || !IsOpen())
            return EndedSessionResult(false);
    }
    if (total > 0) {
        FSentSinceReceive = false;
        FReceivedData = true;
        return total;
    }
    return ReadEndResult();
}

int32_t TIdIOHandlerTLS::SendFrom(const void* ABuffer, int32_t ALength)
{
    if (!InSession())
        return TIdIOHandlerSocket::SendFrom(ABuffer, ALength);
    // After a failed handshake nothing goes out in plain text: a login must never.
    if (FFailed.load() || FDeactivated.load())
        return EndedSessionResult(true);
    if (FRenegotiationAsked)
        throw EIdTLSError(RSTLSRenegotiationRefused);
    if (ALength <= 0)
        return 0;
    BusyScope busy(FBusy);
    const auto start = std::chrono::steady_clock::now();
    TIdSocketHandle* binding = SocketBinding();
    const int32_t sendLimit = binding != nullptr && binding->SendTimeout() > 0 ? binding->SendTimeout()
                              : ReadTimeout() > 0                            ? ReadTimeout()
                                                                             : -2;
    for (;;) {
        int result;
        int error = SSL_ERROR_NONE;
        bool peerClosed = false;
        std::string reason;
        {
            std::lock_guard<std::mutex> lock(FSSLLock);
            ERR_clear_error();
            FRawErrno = 0;
            FRawSendClosed = false;
            result = SSL_write(FSSL, ABuffer, ALength);
            if (result <= 0) {
                error = SSL_get_error(FSSL, result);
                peerClosed = (SSL_get_shutdown(FSSL) & SSL_RECEIVED_SHUTDOWN) != 0;
                if (error == SSL_ERROR_SSL)
                    reason = TakeOpenSSLError();
                ERR_clear_error();
            }
        }
        RaisePendingRawError();
        if (result > 0) {
            FSentSinceReceive = true;
            return result;
        }
        if (FRawSendClosed)
            return 0;
        if (FRawErrno != 0) {
            errno = FRawErrno;
            return Id_SOCKET_ERROR;
        }
        // The peer's handshake bytes are needed first; the wait is bounded as a plain
        // send's, by the send time-out (the data idle time-out) or else the read time-out,
        // and ends as a send that found no room: the would-block error.
        if (error == SSL_ERROR_WANT_READ) {
            if (!RawReadable(Remaining(sendLimit, start)) && sendLimit >= 0 && Remaining(sendLimit, start) == 0) {
                errno = EWOULDBLOCK;
                return Id_SOCKET_ERROR;
            }
            if (FDeactivated.load() || !IsOpen())
                return EndedSessionResult(true);
            continue;
        }
        if (peerClosed)
            return 0;
        throw EIdTLSError(Format(RSTLSWriteFailed, {reason.empty() ? std::string(RSTLSUnknownError) : reason}));
    }
}

} // namespace plovik
