#include "connection/IdRFCReply.h"

#include <cctype>

#include "platform/SysUtils.h"

namespace plovik {

TIdRFCReply::TIdRFCReply(TCollection* ACollection) : TCollectionItem(ACollection) { Reset(); }

void TIdRFCReply::Reset()
{
    FNumericCode = 0;
    FText.Clear();
    FTextCode.clear();
    FReceivedLines.Clear();
}

void TIdRFCReply::SetNumericCode(int32_t AValue)
{
    FNumericCode = AValue;
    if (AValue > 0)
        FTextCode = IntToStr(AValue);
}

void TIdRFCReply::SetTextCode(const std::string& AValue)
{
    FTextCode = AValue;
    if (!AValue.empty()) {
        // RFC 959 4.2: a code is exactly three ASCII digits; "+220", "$DC" or " 22" are
        // not codes, whatever an integer conversion makes of them.
        const bool digits = AValue.size() == 3 && std::isdigit(static_cast<unsigned char>(AValue[0])) &&
                            std::isdigit(static_cast<unsigned char>(AValue[1])) &&
                            std::isdigit(static_cast<unsigned char>(AValue[2]));
        FNumericCode = digits ? (AValue[0] - '0') * 100 + (AValue[1] - '0') * 10 + (AValue[2] - '0') : 0;
    }
}

std::string TIdRFCReply::DisplayText() const
{
    if (FText.Count() == 0)
        return FTextCode;
    return FTextCode + " " + FText[0];
}

void TIdRFCReply::AssignTo(TPersistent* ADest) const
{
    auto* dest = dynamic_cast<TIdRFCReply*>(ADest);
    if (dest == nullptr) {
        TCollectionItem::AssignTo(ADest);
        return;
    }
    if (dest == this)
        return;
    dest->Reset();
    dest->FNumericCode = FNumericCode;
    dest->FText.Assign(&FText);
    dest->FTextCode = FTextCode;
    dest->FReceivedLines.Assign(&FReceivedLines);
}

void TIdRFCReply::ParseReplyLines(const TStrings& ALines)
{
    Reset();
    if (ALines.Count() == 0)
        return;
    FReceivedLines.Assign(&ALines);
    const std::string& first = ALines[0];
    std::string code = Trim(first.substr(0, 4));
    if (code.size() == 4 && code[3] == '-')
        code.resize(3);
    SetTextCode(code);
    FText.Add(first.size() > 4 ? first.substr(4) : std::string());
    for (int i = 1; i < ALines.Count(); ++i) {
        const std::string& line = ALines[i];
        // A line that carries the code ("220-more", "220 done") loses it; any other
        // line is text as it stands, also one that only starts with the code's digits.
        const bool coded = SameText(line.substr(0, 3), code) && (line.size() == 3 || line[3] == '-' || line[3] == ' ');
        if (coded)
            FText.Add(line.size() > 4 ? line.substr(4) : std::string());
        else
            FText.Add(TrimLeft(line));
    }
}

} // namespace plovik
