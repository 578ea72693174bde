/*
 * Runs the server end of a TLS session with OpenSSL on a socket that a PeerSocket holds. The
 * constructor binds a new session to that socket, and Accept must succeed before lines and bytes
 * are exchanged. The reading methods take decrypted bytes from one shared buffer, FPending, which
 * FillOnce refills, so line and byte reads can be mixed without loss. Once a read fails, FEnded
 * stays set and later reads get only what is already buffered.
 */
#include "tests/support/TlsPeer.h"

#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace plovik::test {

namespace {

// One server context per certificate file for the whole run, so that a client can
// resume a session with a later peer.
SSL_CTX* ServerContext(const std::string& ACertFile)
{
    struct ContextFree {
        void operator()(SSL_CTX* AContext) const { SSL_CTX_free(AContext); }
    };
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<SSL_CTX, ContextFree>> contexts;
    std::lock_guard<std::mutex> guard(lock);
    // The first use of a file inserts a null pointer, which the test below turns into a context.
    auto& context = contexts[ACertFile];
    if (!context) {
        context.reset(SSL_CTX_new(TLS_server_method()));
        if (SSL_CTX_use_certificate_chain_file(context.get(), ACertFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), ACertFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw PeerError("cannot load " + ACertFile);
        static const unsigned char sessionContext[] = "plovik-tests";
        // OpenSSL compares this id with the one stored in a session before it resumes it. The
        // length leaves out the literal's closing NUL.
        SSL_CTX_set_session_id_context(context.get(), sessionContext, sizeof sessionContext - 1);
    }
    return context.get();
}

std::string LastError()
{
    char text[256];
    // This takes the oldest queued error, usually the cause; the rest of the queue is dropped.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace

TlsPeer::TlsPeer(PeerSocket& APeer, const std::string& ACertFile, int ATimeoutMs) : FPeer(APeer)
{
    // OpenSSL writes to the socket with write(): a client that has gone must fail the
    // peer's write, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // 1500 ms becomes 1 s and 500000 µs.
    timeval bound{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
    ::setsockopt(FPeer.Fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(FPeer.Fd(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    FSSL = SSL_new(ServerContext(ACertFile));
    SSL_set_fd(FSSL, FPeer.Fd());
}

// SSL_set_fd leaves the descriptor open when the session is freed, so closing it stays with the
// PeerSocket.
TlsPeer::~TlsPeer() { SSL_free(FSSL); }

void TlsPeer::Accept()
{
    ERR_clear_error();
    if (SSL_accept(FSSL) != 1)
        throw PeerError("TLS handshake failed: " + LastError());
}

// Set on the session and not on the shared context, so other peers with the same certificate keep
// their versions.
void TlsPeer::LimitToTLS12() { SSL_set_max_proto_version(FSSL, TLS1_2_VERSION); }

void TlsPeer::Renegotiate()
{
    ERR_clear_error();
    if (SSL_renegotiate(FSSL) != 1 || SSL_do_handshake(FSSL) != 1)
        throw PeerError("TLS renegotiation could not start: " + LastError());
}

void TlsPeer::Send(const std::string& ABytes)
{
    // SSL_write with zero bytes has no defined result, so empty input ends here.
    if (ABytes.empty())
        return;
    ERR_clear_error();
    if (SSL_write(FSSL, ABytes.data(), static_cast<int>(ABytes.size())) <= 0)
        throw PeerError("TLS send failed: " + LastError());
}

void TlsPeer::SendLine(const std::string& ALine) { Send(ALine + "\r\n"); }

void TlsPeer::SendRaw(const std::string& ABytes)
{
    if (::send(FPeer.Fd(), ABytes.data(), ABytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ABytes.size()))
        throw PeerError("raw send failed");
}

bool TlsPeer::FillOnce()
{
    if (FEnded)
        return false;
    char buffer[65536];
    ERR_clear_error();
    const int n = SSL_read(FSSL, buffer, sizeof buffer);
    if (n > 0) {
        FPending.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // SSL_get_error also looks at the thread's error queue, so it must run before the queue is
    // cleared.
    const int error = SSL_get_error(FSSL, n);
    FEnded = true;
    // Only a received close_notify gives ZERO_RETURN; a time-out or a bare close leaves the flag
    // false.
    FCloseNotify = error == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return false;
}

std::string TlsPeer::ReadLine()
{
    for (;;) {
        const size_t lf = FPending.find('\n');
        if (lf != std::string::npos) {
            std::string line = FPending.substr(0, lf);
            FPending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (!FillOnce())
            throw PeerError("the TLS stream ended (or timed out) before a line end");
    }
}

std::string TlsPeer::ReadExact(size_t ACount)
{
    while (FPending.size() < ACount)
        if (!FillOnce())
            throw PeerError("the TLS stream ended (or timed out) before enough bytes");
    std::string bytes = FPending.substr(0, ACount);
    FPending.erase(0, ACount);
    return bytes;
}

std::string TlsPeer::ReadUntilClose(bool* VCloseNotify)
{
    // A time-out ends this loop too. Bytes left over from earlier reads are part of the result.
    while (FillOnce()) {
    }
    if (VCloseNotify != nullptr)
        *VCloseNotify = FCloseNotify;
    std::string bytes;
    bytes.swap(FPending);
    return bytes;
}

void TlsPeer::CloseNotify()
{
    ERR_clear_error();
    SSL_shutdown(FSSL);
    ERR_clear_error();
}

bool TlsPeer::SessionReused() const { return SSL_session_reused(FSSL) == 1; }

} // namespace plovik::test
