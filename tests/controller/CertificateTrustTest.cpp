// The window's trust in server certificates: what is asked, what is remembered, and
// under which key.
#include <gtest/gtest.h>
#include <map>

#include "app/controller/AppStrings.h"
#include "app/controller/CertificateTrust.h"

using namespace plovik;
using namespace plovik::app;

namespace {

struct MapStore : TSettingsStore {
    std::map<std::string, std::string> Values;
    std::string ReadValue(const std::string& AKey) override { return Values[AKey]; }
    void WriteValue(const std::string& AKey, const std::string& AValue) override { Values[AKey] = AValue; }
};

TIdTLSCertificateInfo Certificate(const std::string& AHost, const std::string& AFingerprint,
                                  std::vector<TIdTLSCertificateFault> AFaults)
{
    TIdTLSCertificateInfo info;
    info.HostName = AHost;
    info.Subject = "CN=" + AHost;
    info.Issuer = "CN=issuer";
    info.NotBefore = "2026-01-01 00:00:00 UTC";
    info.NotAfter = "2027-01-01 00:00:00 UTC";
    info.Fingerprint = AFingerprint;
    info.Faults = std::move(AFaults);
    return info;
}

} // namespace

TEST(CertificateTrust, OnlyAnUnverifiedCertificateIsAskedAboutAndAlwaysIsRememberedPerHost)
{
    MapStore store;
    TCertificateTrust trust(&store);
    std::vector<TTrustQuestion> asked;
    TTrustChoice answer = tcAlways;
    auto ask = [&](const TTrustQuestion& AQuestion) {
        asked.push_back(AQuestion);
        return answer;
    };
    // Verified: taken without a word, nothing remembered.
    EXPECT_TRUE(trust.Accept(Certificate("Ftp.Example.org", "AA:01", {}), ask));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(store.Values.empty());
    // Unverified, trusted always: remembered under the host's key, then not asked again.
    EXPECT_TRUE(trust.Accept(Certificate("Ftp.Example.org", "AA:02", {cfSelfSigned, cfWrongName}), ask));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].Changed);
    EXPECT_EQ(asked[0].Caption(), AppStrings::TrustCaption);
    EXPECT_NE(asked[0].Text().find(std::string(AppStrings::CertificateSelfSigned) + "; " + AppStrings::CertificateWrongName),
              std::string::npos);
    EXPECT_EQ(store.Values, (std::map<std::string, std::string>{{"trust/ftp.example.org", "AA:02"}}));
    EXPECT_TRUE(trust.Accept(Certificate("ftp.example.org", "AA:02", {cfSelfSigned}), ask));
    EXPECT_EQ(asked.size(), 1u);
    // Another host is another matter.
    answer = tcRefuse;
    EXPECT_FALSE(trust.Accept(Certificate("::1", "AA:02", {cfSelfSigned}), ask));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(trust.Remembered("::1"), "");
    // A changed certificate: the warning, naming the remembered one; refused, the old stays.
    EXPECT_FALSE(trust.Accept(Certificate("ftp.example.org", "BB:03", {cfSelfSigned}), ask));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].Changed);
    EXPECT_EQ(asked[2].RememberedFingerprint, "AA:02");
    EXPECT_EQ(asked[2].Caption(), AppStrings::TrustChangedCaption);
    EXPECT_EQ(trust.Remembered("ftp.example.org"), "AA:02");
    // Once: accepted, nothing written.
    answer = tcOnce;
    EXPECT_TRUE(trust.Accept(Certificate("ftp.example.org", "BB:03", {cfSelfSigned}), ask));
    EXPECT_EQ(trust.Remembered("ftp.example.org"), "AA:02");
    // No fingerprint: nothing to trust, nothing asked.
    EXPECT_FALSE(trust.Accept(Certificate("ftp.example.org", "", {cfInvalid}), ask));
    EXPECT_EQ(asked.size(), 4u);
}

TEST(CertificateTrust, TheKeyOfAHostHoldsNoSeparatorOfTheSettingsFile)
{
    for (const auto& [host, key] : std::map<std::string, std::string>{{"::1", "trust/%3A%3A1"},
                                                                      {"Host-1.example", "trust/host-1.example"},
                                                                      {"a b/c\\d", "trust/a%20b%2Fc%5Cd"},
                                                                      {"zaż", "trust/za%C5%BC"}})
        EXPECT_EQ(TCertificateTrust::KeyFor(host), key) << host;
}

TEST(CertificateTrust, WhatAHostDidAboutTLSIsRememberedPerHostWithOrWithoutAStore)
{
    MapStore store;
    TCertificateTrust stored(&store);
    TCertificateTrust memory;
    for (TCertificateTrust* trust : {&stored, &memory}) {
        SCOPED_TRACE(trust == &stored ? "store" : "no store");
        EXPECT_FALSE(trust->TLSSeen("Ftp.Example.org"));
        EXPECT_FALSE(trust->PlainLoginAllowed("ftp.example.org"));
        trust->MarkTLSSeen("Ftp.Example.org");
        trust->AllowPlainLogin("[::1]");
        EXPECT_TRUE(trust->TLSSeen("ftp.example.org"));
        EXPECT_FALSE(trust->PlainLoginAllowed("ftp.example.org"));
        EXPECT_TRUE(trust->PlainLoginAllowed("[::1]"));
        EXPECT_FALSE(trust->TLSSeen("[::1]"));
    }
    std::map<std::string, std::string> written;
    for (const auto& [key, value] : store.Values)
        if (!value.empty())
            written[key] = value;
    EXPECT_EQ(written,
              (std::map<std::string, std::string>{{"tls-seen/ftp.example.org", "1"}, {"plain-login/%5B%3A%3A1%5D", "1"}}));
    // A certificate trusted always: the host spoke TLS.
    store.Values["trust/other.example"] = "AA:01";
    EXPECT_TRUE(stored.TLSSeen("other.example"));
}
