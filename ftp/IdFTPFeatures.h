// The features a server announces in its FEAT reply (RFC 2389), and the parser of
// that reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace plovik {

class TIdRFCReply;

// One announced feature: its name in upper case and the parameters that follow it.
struct TIdFTPFeature {
    std::string Name;
    std::string Params;
};

class TIdFTPFeatures {
public:
    // Unknown again: nothing asked on this connection yet.
    void Clear();
    // Known and empty: the server answered FEAT with 500 or 502.
    void SetNone();
    // Takes the features of a 211 reply (ParseFeatureReply) and marks them known.
    void Assign(std::vector<TIdFTPFeature> AFeatures);

    // FEAT has been answered on this connection.
    bool Known() const { return FKnown; }
    // Whether the feature is announced; the name is compared without regard to case.
    bool Has(const std::string& AName) const;
    // The parameters of an announced feature ("type*;size*;" for MLST); empty when it
    // has none or is not announced.
    std::string Params(const std::string& AName) const;
    const std::vector<TIdFTPFeature>& Items() const { return FItems; }

private:
    bool FKnown = false;
    std::vector<TIdFTPFeature> FItems;
};

// The features of a FEAT reply. A 211 reply lists one feature per line between its
// first and its last line, each line opened by a single blank; a one-line 211 lists
// none. A feature line without the blank, or with a control character or a byte
// outside ASCII in its name, raises EIdFTPMalformedReply naming the line. A code other
// than 211 raises EIdFTPMalformedReply as well (the caller sorts out 500 and 502).
std::vector<TIdFTPFeature> ParseFeatureReply(const TIdRFCReply& AReply);

// The facts of an MLST feature's parameters ("type*;size*;modify;"), each with whether
// the server sends it by default (the "*"). Names in lower case.
struct TIdMLSTFact {
    std::string Name;
    bool Enabled = false;
};
std::vector<TIdMLSTFact> ParseMLSTFacts(const std::string& AParams);

} // namespace plovik
