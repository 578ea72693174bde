// Which server certificates the window accepts. One the trusted authorities verify
// for its host is taken without a word. Any other is put to the user, who may trust
// it once (this connection) or always: then its SHA-256 fingerprint is remembered for
// the host, and the same certificate is taken from then on. A host whose remembered
// certificate is replaced by another that does not verify gets a loud warning.
// Beside the certificates it keeps what each host did about TLS: whether it logged in
// over TLS (then a refusal of TLS later is not taken), and whether the user agreed to
// send its login in clear text.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "app/controller/WindowSettings.h"
#include "socket/IdIOHandlerTLS.h"

namespace plovik::app {

enum TTrustChoice { tcRefuse, tcOnce, tcAlways };

// What the user is asked: the host, the certificate, and whether it replaces one
// trusted before (then RememberedFingerprint is that one's).
struct TTrustQuestion {
    std::string Host;
    TIdTLSCertificateInfo Certificate;
    bool Changed = false;
    std::string RememberedFingerprint;
    // The dialog's caption and text, in Polish.
    std::string Caption() const;
    std::string Text() const;
};

using TTrustAsker = std::function<TTrustChoice(const TTrustQuestion& AQuestion)>;

class TCertificateTrust {
public:
    // Under this, one key per host (its name lower-cased, other bytes than letters,
    // digits, '.' and '-' as %XX) holds the fingerprint trusted always.
    static constexpr const char* KeyPrefix = "trust/";

    // Without a store a trust lasts the connection only.
    explicit TCertificateTrust(TSettingsStore* AStore = nullptr) : FStore(AStore) {}
    void SetStore(TSettingsStore* AStore) { FStore = AStore; }

    // Under these, keyed per host as above, "1": the host logged in over TLS; the user
    // agreed to send the host's login in clear text. Never a password.
    static constexpr const char* TLSSeenPrefix = "tls-seen/";
    static constexpr const char* PlainLoginPrefix = "plain-login/";

    // Whether to accept ACertificate, asking AAsk when the user must decide.
    bool Accept(const TIdTLSCertificateInfo& ACertificate, const TTrustAsker& AAsk);
    // The fingerprint trusted always for AHost (empty: none).
    std::string Remembered(const std::string& AHost) const;
    // AHost spoke TLS before: it logged in over TLS, or a certificate of it is trusted
    // always. Without a store these marks last as long as the object.
    bool TLSSeen(const std::string& AHost) const;
    void MarkTLSSeen(const std::string& AHost);
    // The user agreed to send AHost's login in clear text.
    bool PlainLoginAllowed(const std::string& AHost) const;
    void AllowPlainLogin(const std::string& AHost);

    static std::string KeyFor(const std::string& AHost);
    // APrefix and the host's key part.
    static std::string HostKey(const char* APrefix, const std::string& AHost);
    // The faults of a certificate as one Polish text.
    static std::string FaultText(const TIdTLSCertificateInfo& ACertificate);

private:
    bool Marked(const char* APrefix, const std::string& AHost) const;
    void Mark(const char* APrefix, const std::string& AHost);

    TSettingsStore* FStore;
    // The marks when there is no store.
    std::set<std::string> FMarks;
};

} // namespace plovik::app
