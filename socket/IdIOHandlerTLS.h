// The TLS I/O handler: a socket handler that starts plain and switches to TLS (OpenSSL 3)
// when asked (StartTLS, as after FTP's AUTH TLS) or right after the connect (implicit
// TLS). Once switched, reads, writes and readability waits carry the decrypted stream
// with the plain socket handler's contract: the same raw results for socket errors, 0
// for an orderly close (close_notify), and every wait through the socket handle's own,
// so time-outs and the anti-freeze slices behave as over a plain socket. SOCKS runs
// below TLS: the session is end to end over the proxied connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "socket/IdIOHandlerSocket.h"

// OpenSSL's types, declared here so that users of the handler need none of its headers.
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;
typedef struct bio_st BIO;

namespace plovik {

// Why a certificate did not verify.
enum TIdTLSCertificateFault {
    cfExpired,       // its validity has ended
    cfNotYetValid,   // its validity has not begun
    cfWrongName,     // it names another host
    cfUnknownIssuer, // no trusted authority issued it (a private or missing authority)
    cfSelfSigned,    // it signs itself and is not trusted as such
    cfRevoked,       // its issuer revoked it
    cfInvalid        // any other fault of the chain (bad signature, wrong purpose, ...)
};

// What the user of a connection is shown of the peer's certificate.
struct TIdTLSCertificateInfo {
    std::string HostName;    // the name (or address) the certificate was checked against
    std::string Subject;     // RFC 2253 text, "CN=...,O=..."
    std::string Issuer;      // RFC 2253 text
    std::string NotBefore;   // "YYYY-MM-DD HH:MM:SS UTC"
    std::string NotAfter;    // "YYYY-MM-DD HH:MM:SS UTC"
    std::string Fingerprint; // SHA-256 of the DER form, "AB:CD:..." (95 characters)
    std::vector<TIdTLSCertificateFault> Faults; // empty: verified against the trusted authorities
    bool Verified() const { return Faults.empty(); }
    // The faults as one English text, "the certificate has expired; ..." (empty when verified).
    std::string FaultText() const;
};

// Called once per handshake with the peer's certificate, after the chain and the name
// were checked; VAccept comes in as whether it verified. Setting it true accepts a
// certificate that did not verify (one the user trusts, known by its fingerprint);
// setting it false refuses one that did.
using TIdTLSVerifyEvent =
    std::function<void(TObject* ASender, const TIdTLSCertificateInfo& ACertificate, bool& VAccept)>;

// The OpenSSL client context a connection and the connections that resume its session
// share: the trusted authorities (the system's store, plus a CA file when given) are
// loaded once for all of them.
class TIdTLSContext;

// The SHA-256 fingerprint of a DER certificate, "AB:CD:..."; the form the hook and the
// trusted-fingerprint setting use.
std::string TLSFingerprintOf(const std::string& ADerCertificate);

class TIdIOHandlerTLS : public TIdIOHandlerSocket {
public:
    explicit TIdIOHandlerTLS(TComponent* AOwner = nullptr);
    ~TIdIOHandlerTLS() override;

    // A new connection starts plain; the TLS state of the last one is dropped.
    void Activate() override;
    // Sends close_notify first (when the session stands, SendCloseNotify is set and no
    // other thread is inside the handler), then closes the socket as the plain handler does.
    void Deactivate() override;
    // The plain connect (and SOCKS exchange); with ImplicitTLS the handshake follows.
    void ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                   int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout) override;
    // Over TLS: true when decrypted bytes, a close or an error are waiting.
    bool IsReadable(int32_t ATimeout) override;
    int32_t ReceiveInto(void* ABuffer, int32_t ALength) override;
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override;
    // False from the start of a handshake until the next connection, whether TLS
    // carries the bytes or the handshake failed: a whole-file send from the socket
    // would go around the encryption.
    bool SendsBytesUnchanged() const override { return !FTLSBegun.load(); }

    // The handshake as the client, on the connected socket: verifies the certificate and
    // calls OnVerifyCertificate; raises EIdTLSHandshakeFailed, EIdTLSCertificateRejected,
    // EIdReadTimeout (HandshakeTimeout) or the socket error. After a failure nothing more
    // is sent or received through the handler until the next connection.
    void StartTLS();
    // Takes the context, the session, the name and the certificate of AControl (a
    // connection whose handshake has succeeded) for a connection to the same server, such
    // as an FTP data connection: its handshake resumes a copy of AControl's session
    // (whatever becomes of this connection, AControl's session stays resumable), and it
    // accepts only the certificate AControl accepted (PinnedFingerprint).
    void ShareSessionOf(TIdIOHandlerTLS* AControl);

    // Handshake done and TLS carrying the bytes.
    bool Encrypted() const { return FEncrypted.load(); }
    // The last handshake resumed an earlier session.
    bool SessionReused() const { return FSessionReused; }
    // "TLSv1.3" and the cipher suite's name, once encrypted.
    const std::string& ProtocolVersion() const { return FProtocolVersion; }
    const std::string& CipherName() const { return FCipherName; }
    // The peer's certificate as checked in the last handshake.
    const TIdTLSCertificateInfo& PeerCertificate() const { return FPeerCertificate; }
    // The peer closed the TCP connection without close_notify (noticed only where
    // RequireCloseNotify is off; with it on that is an error).
    bool ClosedWithoutCloseNotify() const { return FClosedWithoutCloseNotify; }

    // Handshake right after the connect (port 990 of FTP) instead of on StartTLS.
    bool ImplicitTLS() const { return FImplicitTLS; }
    void SetImplicitTLS(bool AValue) { FImplicitTLS = AValue; }
    // The name the certificate must carry and SNI announces; empty: the host given to
    // ConnectTo (the target, not a SOCKS proxy).
    const std::string& HostName() const { return FHostName; }
    void SetHostName(const std::string& AValue) { FHostName = AValue; }
    // A PEM file of certificate authorities trusted beside the system's store.
    const std::string& CAFile() const { return FCAFile; }
    void SetCAFile(const std::string& AValue);
    // A certificate with this SHA-256 fingerprint is accepted whatever its chain and name.
    const std::string& TrustedFingerprint() const { return FTrustedFingerprint; }
    void SetTrustedFingerprint(const std::string& AValue) { FTrustedFingerprint = AValue; }
    // Only a certificate with this SHA-256 fingerprint is accepted, however well another
    // one verifies; empty: any that is accepted otherwise.
    const std::string& PinnedFingerprint() const { return FPinnedFingerprint; }
    void SetPinnedFingerprint(const std::string& AValue) { FPinnedFingerprint = AValue; }
    // Longest silence of the peer within the handshake, in ms; 0 or less: the read
    // time-out the connection gave the handler (ReadTimeout), or no limit without one.
    int32_t HandshakeTimeout() const { return FHandshakeTimeout; }
    void SetHandshakeTimeout(int32_t AValue) { FHandshakeTimeout = AValue; }
    // On (the default): a TCP close without close_notify raises EIdTLSConnectionTruncated,
    // since an attacker can cut a stream with a forged FIN. Off: it reads as a close.
    bool RequireCloseNotify() const { return FRequireCloseNotify; }
    void SetRequireCloseNotify(bool AValue) { FRequireCloseNotify = AValue; }
    // On: a stream that ends without close_notify before it carried a single byte reads
    // as a close even with RequireCloseNotify (noticed as ClosedWithoutCloseNotify).
    // Servers end empty FTP transfers so; nothing that came can have been cut short.
    bool EmptyMayEndBare() const { return FEmptyMayEndBare; }
    void SetEmptyMayEndBare(bool AValue) { FEmptyMayEndBare = AValue; }
    // Off: Deactivate closes without close_notify, so the peer can tell the stream was
    // cut off (an aborted upload). Safe to set from another thread.
    bool SendCloseNotify() const { return FSendCloseNotify.load(); }
    void SetSendCloseNotify(bool AValue) { FSendCloseNotify.store(AValue); }
    const TIdTLSVerifyEvent& OnVerifyCertificate() const { return FOnVerifyCertificate; }
    void SetOnVerifyCertificate(TIdTLSVerifyEvent AValue) { FOnVerifyCertificate = std::move(AValue); }

protected:
    // The plain transport under TLS; the fuzz targets replace it with memory.
    // Whether raw bytes (or a close) are waiting within ATimeout ms (-2: no limit).
    virtual bool RawReadable(int32_t ATimeout);
    // Raw bytes without waiting: > 0 received, 0 the peer closed, -1 a socket error
    // (errno holds it), RawWouldBlock when nothing is there yet.
    virtual int32_t RawReceive(void* ABuffer, int32_t ALength);
    // All of ALength bytes, waiting as a plain send does: ALength, 0 (the peer is gone)
    // or -1 (a socket error, errno holds it).
    virtual int32_t RawSend(const void* ABuffer, int32_t ALength);
    static constexpr int32_t RawWouldBlock = -2;
    // The plain connect under the handshake (the socket handler's, with SOCKS).
    virtual void RawConnect(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                            int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout);
    // A handshake has succeeded or failed on this connection: the transport carries TLS records.
    bool InSession() const;

private:
    friend struct TIdTLSBioAccess;
    // How the decrypted stream ended, once it has: the peer's close_notify, a TCP close
    // without it, a socket error (FEndErrno), or a TLS error (FEndText).
    enum TReadEnd { reNone, reCloseNotify, reTruncated, reSocketError, reTLSError };

    void DropSession();
    // The bound of the handshake's waits (and of the close's linger), ms or -2.
    int32_t HandshakeLimit() const;
    // After an SSL call: the server asked for a renegotiation, and the stream ends in an
    // error (under FSSLLock).
    bool NoteRenegotiation();
    // What a receive or send meets once the session is closed or has failed.
    int32_t EndedSessionResult(bool ASending);
    std::shared_ptr<TIdTLSContext> Context();
    // The certificate check after a completed handshake; raises when it is refused.
    void CheckPeerCertificate(const std::string& AHost);
    // Records how the stream ended from the SSL error of a failed read (under FSSLLock).
    void NoteReadEnd(int AError);
    // The outcome of an ended stream for a receive: 0, -1 with errno, or an exception.
    int32_t ReadEndResult();
    // Reads away records that are there (under FSSLLock); with AUntilClose, waits for
    // more until the peer's close_notify or close (at most HandshakeTimeout, or
    // LingerLimit without one).
    void ReadAway(bool AUntilClose);
    static constexpr int32_t LingerLimit = 10000;
    // An exception the raw transport raised inside an SSL call, raised again outside it.
    void RaisePendingRawError();
    // The text of OpenSSL's first queued error (under FSSLLock).
    std::string TakeOpenSSLError();

    std::shared_ptr<TIdTLSContext> FContext;
    SSL* FSSL = nullptr;
    SSL_SESSION* FResumeSession = nullptr;
    // Serialises the SSL calls (not the waits): an abort from another thread may close
    // the handler while the owning thread is between them.
    std::mutex FSSLLock;
    // Calls inside IsReadable, ReceiveInto, SendFrom or StartTLS (on any thread).
    std::atomic<int32_t> FBusy{0};
    std::atomic<bool> FEncrypted{false};
    std::atomic<bool> FFailed{false};
    // StartTLS has begun since the last Activate.
    std::atomic<bool> FTLSBegun{false};
    std::atomic<bool> FRenegotiationAsked{false};
    bool FSessionReused = false;
    bool FClosedWithoutCloseNotify = false;
    // Application data has come since the handshake.
    bool FReceivedData = false;
    bool FEmptyMayEndBare = false;
    TReadEnd FReadEnd = reNone;
    int FEndErrno = 0;
    std::string FEndText;
    // What the raw transport met inside the last SSL call, as the BIO saw it.
    bool FRawEOF = false;
    int FRawErrno = 0;
    bool FRawSendClosed = false;
    std::exception_ptr FRawException;
    // Bytes went out since the last bytes came in: the peer may not have read them yet.
    bool FSentSinceReceive = false;
    std::atomic<bool> FDeactivated{false};

    std::string FConnectedHost;
    std::string FProtocolVersion;
    std::string FCipherName;
    TIdTLSCertificateInfo FPeerCertificate;
    std::vector<int> FVerifyErrors;

    bool FImplicitTLS = false;
    std::string FHostName;
    std::string FCAFile;
    std::string FTrustedFingerprint;
    std::string FPinnedFingerprint;
    int32_t FHandshakeTimeout = 0;
    bool FRequireCloseNotify = true;
    std::atomic<bool> FSendCloseNotify{true};
    TIdTLSVerifyEvent FOnVerifyCertificate;
};

} // namespace plovik
