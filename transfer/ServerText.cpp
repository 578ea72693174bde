/*
 * Prepares text for display and logs: control bytes are replaced, secrets masked and errors put on
 * one line.
 */
#include "transfer/ServerText.h"

#include "base/IdException.h"
#include "platform/SysUtils.h"

namespace plovik {

std::string PrintableText(const std::string& AText, size_t AMaxLength)
{
    size_t length = AText.size();
    if (length > AMaxLength) {
        // Not in the middle of a UTF-8 letter.
        length = AMaxLength;
        // AText[length] is the first byte left out; while it continues a letter, the cut moves
        // back. "aé" has three bytes, so a limit of 2 gives "a…".
        while (length > 0 && (static_cast<unsigned char>(AText[length]) & 0xC0) == 0x80)
            --length;
    }
    std::string result;
    result.reserve(length + 3);
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(AText[i]);
        result += (byte < 32 || byte == 127) ? '?' : AText[i];
    }
    if (length < AText.size())
        result += "…";
    return result;
}

std::string MaskSecret(const std::string& ALine)
{
    for (const char* word : {"PASS", "ACCT"}) {
        const size_t length = std::char_traits<char>::length(word);
        // The word must end the line or be followed by a blank: "pass x" becomes "pass ********",
        // while "PASSX" stays as it is.
        if (ALine.size() >= length && SameText(ALine.substr(0, length), word) &&
            (ALine.size() == length || ALine[length] == ' '))
            return ALine.substr(0, length) + " " + MaskedSecret;
    }
    return ALine;
}

std::string ErrorOnOneLine(const std::exception& AError)
{
    std::string text;
    if (const auto* reply = dynamic_cast<const EIdProtocolReplyError*>(&AError))
        text = IntToStr(reply->ReplyCode()) + " ";
    for (char c : std::string(AError.what()))
        if (c == '\r' || c == '\n') {
            // A CR LF pair adds one blank, not two.
            if (!text.empty() && text.back() != ' ')
                text += ' ';
        } else {
            text += c;
        }
    return Trim(text);
}

} // namespace plovik
