/*
 * Decides whether a server certificate is accepted and keeps small per-host records about TLS and
 * clear-text login. Accept goes from the cheapest answer to the costliest: verified, then matching
 * the remembered fingerprint, then a question built here and handed to the caller's asker. Every
 * record is reached through HostKey, where the prefix keeps the kinds of record for one host
 * apart. With a store set, records are read from and written to it; without one, the marks go to a
 * set in memory and no fingerprint is remembered.
 */
#include "app/controller/CertificateTrust.h"

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

namespace plovik::app {

namespace {

const char* FaultName(TIdTLSCertificateFault AFault)
{
    switch (AFault) {
    case cfExpired: return AppStrings::CertificateExpired;
    case cfNotYetValid: return AppStrings::CertificateNotYetValid;
    case cfWrongName: return AppStrings::CertificateWrongName;
    case cfUnknownIssuer: return AppStrings::CertificateUnknownIssuer;
    case cfSelfSigned: return AppStrings::CertificateSelfSigned;
    case cfRevoked: return AppStrings::CertificateRevoked;
    case cfInvalid: return AppStrings::CertificateInvalid;
    }
    // Reached only by a value outside the cases above, which then reads as a generally invalid
    // certificate.
    return AppStrings::CertificateInvalid;
}

std::string Details(const TIdTLSCertificateInfo& ACertificate)
{
    return Format(AppStrings::TrustDetails, {ACertificate.Subject, ACertificate.Issuer, ACertificate.NotBefore,
                                             ACertificate.NotAfter, ACertificate.Fingerprint});
}

} // namespace

std::string TTrustQuestion::Caption() const { return Changed ? AppStrings::TrustChangedCaption : AppStrings::TrustCaption; }

std::string TTrustQuestion::Text() const
{
    const std::string faults = TCertificateTrust::FaultText(Certificate);
    // The changed wording takes one more argument, the old fingerprint in second place, so the two
    // templates can't be swapped.
    if (Changed)
        return Format(AppStrings::TrustChangedQuestion, {Host, RememberedFingerprint, faults, Details(Certificate)});
    return Format(AppStrings::TrustQuestion, {Host, faults, Details(Certificate)});
}

std::string TCertificateTrust::FaultText(const TIdTLSCertificateInfo& ACertificate)
{
    if (ACertificate.Faults.empty())
        return AppStrings::CertificateVerified;
    std::string text;
    for (TIdTLSCertificateFault fault : ACertificate.Faults) {
        if (!text.empty())
            text += "; ";
        text += FaultName(fault);
    }
    return text;
}

std::string TCertificateTrust::KeyFor(const std::string& AHost) { return HostKey(KeyPrefix, AHost); }

std::string TCertificateTrust::HostKey(const char* APrefix, const std::string& AHost)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string key = APrefix;
    for (char c : AHost) {
        // Plain char may be signed; without the cast a byte such as 0xC5 could be negative and
        // index outside hex below.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-')
            key += c;
        else if (u >= 'A' && u <= 'Z')
            key += static_cast<char>(u - 'A' + 'a');
        else {
            // '%' is itself escaped, so hosts differing in more than letter case never share a
            // key. With "trust/", "Mail_1.pl" gives "trust/mail%5F1.pl".
            key += '%';
            key += hex[u >> 4];
            key += hex[u & 15];
        }
    }
    return key;
}

std::string TCertificateTrust::Remembered(const std::string& AHost) const
{
    return FStore != nullptr ? FStore->ReadValue(KeyFor(AHost)) : std::string();
}

bool TCertificateTrust::Marked(const char* APrefix, const std::string& AHost) const
{
    const std::string key = HostKey(APrefix, AHost);
    // Only the exact value "1" counts as a mark. FMarks is not consulted while a store is set, so
    // marks made before SetStore don't carry over.
    return FStore != nullptr ? FStore->ReadValue(key) == "1" : FMarks.count(key) > 0;
}

void TCertificateTrust::Mark(const char* APrefix, const std::string& AHost)
{
    const std::string key = HostKey(APrefix, AHost);
    if (FStore != nullptr)
        FStore->WriteValue(key, "1");
    else
        FMarks.insert(key);
}

bool TCertificateTrust::TLSSeen(const std::string& AHost) const
{
    return Marked(TLSSeenPrefix, AHost) || !Remembered(AHost).empty();
}

void TCertificateTrust::MarkTLSSeen(const std::string& AHost)
{
    // Tests the mark itself, not TLSSeen, so a host known only by its fingerprint still gets one;
    // a repeated login writes nothing.
    if (!Marked(TLSSeenPrefix, AHost))
        Mark(TLSSeenPrefix, AHost);
}

bool TCertificateTrust::PlainLoginAllowed(const std::string& AHost) const { return Marked(PlainLoginPrefix, AHost); }

void TCertificateTrust::AllowPlainLogin(const std::string& AHost) { Mark(PlainLoginPrefix, AHost); }

bool TCertificateTrust::Accept(const TIdTLSCertificateInfo& ACertificate, const TTrustAsker& AAsk)
{
    if (ACertificate.Verified())
        return true;
    // An empty fingerprint could not be told from "none remembered", so such a certificate is
    // refused without asking.
    if (ACertificate.Fingerprint.empty())
        return false;
    const std::string remembered = Remembered(ACertificate.HostName);
    if (!remembered.empty() && remembered == ACertificate.Fingerprint)
        return true;
    TTrustQuestion question;
    question.Host = ACertificate.HostName;
    question.Certificate = ACertificate;
    question.Changed = !remembered.empty();
    question.RememberedFingerprint = remembered;
    // With no asker set, nobody can consent, so the answer is refusal.
    const TTrustChoice choice = AAsk ? AAsk(question) : tcRefuse;
    // Overwrites any earlier fingerprint, so the host has one at a time. Without a store, tcAlways
    // acts as tcOnce.
    if (choice == tcAlways && FStore != nullptr)
        FStore->WriteValue(KeyFor(ACertificate.HostName), ACertificate.Fingerprint);
    return choice == tcOnce || choice == tcAlways;
}

} // namespace plovik::app
