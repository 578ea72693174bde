// The server side of a TLS session on a scripted peer's socket (ScriptedPeer.h): a
// handshake with one of the test certificates, then lines and bytes both ways, and an
// end with or without close_notify. Every wait has a bound.
#pragma once

#include <string>

#include "tests/support/ScriptedPeer.h"

typedef struct ssl_st SSL;

namespace plovik::test {

class TlsPeer {
public:
    // ACertFile: a PEM file of certificate, chain and key (TestCertificates). Sessions
    // of peers with the same file can be resumed by the client.
    TlsPeer(PeerSocket& APeer, const std::string& ACertFile, int ATimeoutMs = 10000);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // At most TLS 1.2 for this session (before Accept): the version that renegotiates.
    void LimitToTLS12();
    // The handshake; PeerError when it fails or the client stays silent.
    void Accept();
    // Starts a renegotiation of the TLS 1.2 session: sends the HelloRequest and returns.
    void Renegotiate();
    void Send(const std::string& ABytes);
    void SendLine(const std::string& ALine);
    // Without the CR LF; PeerError on time-out or end of the stream.
    std::string ReadLine();
    std::string ReadExact(size_t ACount);
    // Everything until the client ends the stream; VCloseNotify tells whether it ended
    // with close_notify (rather than a bare TCP close).
    std::string ReadUntilClose(bool* VCloseNotify = nullptr);
    // Sends close_notify (not waiting for the client's).
    void CloseNotify();
    // Bytes straight onto the socket, around the session: a forged or broken record.
    void SendRaw(const std::string& ABytes);
    bool SessionReused() const;
    PeerSocket& Socket() { return FPeer; }

private:
    bool FillOnce();

    PeerSocket& FPeer;
    SSL* FSSL = nullptr;
    std::string FPending;
    bool FEnded = false;
    bool FCloseNotify = false;
};

} // namespace plovik::test
