#include "ftp/IdFTPFeatures.h"

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "connection/IdRFCReply.h"
#include "ftp/IdFTPCommon.h"
#include "platform/SysUtils.h"

namespace plovik {

void TIdFTPFeatures::Clear()
{
    FKnown = false;
    FItems.clear();
}

void TIdFTPFeatures::SetNone()
{
    FKnown = true;
    FItems.clear();
}

void TIdFTPFeatures::Assign(std::vector<TIdFTPFeature> AFeatures)
{
    FKnown = true;
    FItems = std::move(AFeatures);
}

bool TIdFTPFeatures::Has(const std::string& AName) const
{
    const std::string name = UpperCase(AName);
    for (const TIdFTPFeature& f : FItems)
        if (f.Name == name)
            return true;
    return false;
}

std::string TIdFTPFeatures::Params(const std::string& AName) const
{
    const std::string name = UpperCase(AName);
    for (const TIdFTPFeature& f : FItems)
        if (f.Name == name)
            return f.Params;
    return std::string();
}

namespace {

[[noreturn]] void Malformed(const std::string& ALine)
{
    throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string("FEAT"), ReplyExcerpt(ALine)}));
}

} // namespace

std::vector<TIdFTPFeature> ParseFeatureReply(const TIdRFCReply& AReply)
{
    const TStrings& lines = AReply.ReceivedLines();
    if (AReply.NumericCode() != 211 || lines.Count() == 0)
        Malformed(lines.Count() > 0 ? lines[0] : AReply.TextCode());
    std::vector<TIdFTPFeature> features;
    // RFC 2389: "211-" text, then one " feature [params]" line per feature, then "211 ".
    for (int i = 1; i + 1 < lines.Count(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 2 || line[0] != ' ' || line[1] == ' ')
            Malformed(line);
        size_t end = line.find(' ', 1);
        if (end == std::string::npos)
            end = line.size();
        TIdFTPFeature feature;
        for (size_t p = 1; p < end; ++p) {
            const auto c = static_cast<unsigned char>(line[p]);
            if (c < 33 || c > 126)
                Malformed(line);
            feature.Name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        if (end < line.size())
            feature.Params = TrimRight(line.substr(end + 1));
        for (char c : feature.Params)
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                Malformed(line);
        features.push_back(std::move(feature));
    }
    return features;
}

std::vector<TIdMLSTFact> ParseMLSTFacts(const std::string& AParams)
{
    // RFC 3659, 7.8: each fact name followed by "*" when it is sent by default, then ";".
    std::vector<TIdMLSTFact> facts;
    size_t start = 0;
    while (start < AParams.size()) {
        size_t end = AParams.find(';', start);
        if (end == std::string::npos)
            end = AParams.size();
        std::string name = Trim(AParams.substr(start, end - start));
        start = end + 1;
        TIdMLSTFact fact;
        if (!name.empty() && name.back() == '*') {
            fact.Enabled = true;
            name.pop_back();
        }
        if (name.empty())
            continue;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        fact.Name = name;
        facts.push_back(fact);
    }
    return facts;
}

} // namespace plovik
