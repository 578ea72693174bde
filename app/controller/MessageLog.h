// The message log of the window: the lines sent and received on the control
// connection, the status texts and the failures, each with the time of day. The
// password of a PASS line never reaches it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace plovik::app {

class TMessageLog {
public:
    // Receives each finished line of the log.
    using TSink = std::function<void(const std::string& ALine)>;
    // The time of day a line gets ("12:34:56"); the local clock when none is given.
    using TClockText = std::function<std::string()>;

    // A line is cut at this many bytes: a peer that never sends a line end cannot
    // make the log hold more.
    static constexpr size_t MaxLineLength = 2048;

    explicit TMessageLog(TSink ASink, TClockText AClock = nullptr);

    // Bytes written to or read from the control connection, in any pieces.
    void Sent(const char* AData, size_t ACount);
    void Received(const char* AData, size_t ACount);
    void Status(const std::string& AText);
    // A status that the server's reply follows on the connection but precedes in time
    // ("Transfer complete" is reported before the final 226 is read): written after the
    // next reply's last line, or before anything else the log gets first.
    void StatusAfterReply(const std::string& AText);
    void Failure(const std::string& AText);
    // The connection has closed: a line still without its end is written as it is.
    void Flush();

    // The line with a password argument replaced (PASS, and ACCT, which is a password
    // of its own on the servers that ask for it).
    static std::string MaskSecret(const std::string& ALine);
    // Control characters shown as '?'; the line cut at MaxLineLength.
    static std::string Printable(const std::string& AText);
    static std::string LocalTimeText();

private:
    void Take(std::string& VPending, const char* AMark, const char* AData, size_t ACount);
    void Emit(const char* AMark, const std::string& AText);
    void EmitHeld();

    TSink FSink;
    TClockText FClock;
    std::string FSentPending;
    std::string FReceivedPending;
    // The status StatusAfterReply holds back.
    std::string FHeld;
};

} // namespace plovik::app
