// A parsed numeric reply: code, code text and text lines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

namespace plovik {

class TIdRFCReply : public TCollectionItem {
public:
    explicit TIdRFCReply(TCollection* ACollection = nullptr);

    void ParseReplyLines(const TStrings& ALines);
    void Reset();
    // TextCode, a blank and the first line (TextCode alone without text).
    std::string DisplayText() const;

    int32_t NumericCode() const { return FNumericCode; }
    void SetNumericCode(int32_t AValue);
    const TStrings& Text() const { return FText; }
    TStrings& Text() { return FText; }
    void SetText(const TStrings& AValue) { FText.Assign(&AValue); }
    const std::string& TextCode() const { return FTextCode; }
    void SetTextCode(const std::string& AValue);
    // The reply's lines as they came, without their line ends: parsers that depend on
    // a line's leading blank (the feature lines of FEAT, the entry of MLST) read these.
    // ParseReplyLines takes its lines as received; the connection sets the lines as
    // they came off the wire, before trimming.
    const TStrings& ReceivedLines() const { return FReceivedLines; }
    void SetReceivedLines(const TStrings& AValue) { FReceivedLines.Assign(&AValue); }

protected:
    // Copies into another reply; other targets refuse.
    void AssignTo(TPersistent* ADest) const override;

private:
    int32_t FNumericCode = 0;
    TStrings FText;
    std::string FTextCode;
    TStrings FReceivedLines;
};

} // namespace plovik
