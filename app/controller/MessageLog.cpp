/*
 * Turns control-connection bytes, statuses and failures into marked log lines with a time. Bytes
 * of the two directions collect in separate pending buffers until a line end arrives, so a line
 * may be split between calls at any byte. Everything then passes through Emit, which hands it to
 * the sink. At most one status waits in FHeld; Sent, Status and Failure release it before logging
 * their own text, which keeps the lines in order.
 */
#include "app/controller/MessageLog.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"
#include "transfer/ServerText.h"

namespace plovik::app {

TMessageLog::TMessageLog(TSink ASink, TClockText AClock) : FSink(std::move(ASink)), FClock(std::move(AClock))
{
    // Emit calls FClock without a check, and an empty std::function throws when called.
    if (!FClock)
        FClock = LocalTimeText;
}

std::string TMessageLog::LocalTimeText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The qualified name picks the namespace's function; unqualified, it would find this member and
// recurse.
std::string TMessageLog::MaskSecret(const std::string& ALine) { return plovik::MaskSecret(ALine); }

std::string TMessageLog::Printable(const std::string& AText) { return PrintableText(AText, MaxLineLength); }

void TMessageLog::Emit(const char* AMark, const std::string& AText)
{
    // The time is read here, so a held status shows when it was released, not when it was
    // reported.
    if (FSink)
        FSink(FClock() + " " + AMark + " " + Printable(AText));
}

// Masking waits for the joined line, so a PASS split over two calls is still recognised. In a
// reply, "226-First" keeps the held status waiting, while "226" or "226 Done" releases it.
void TMessageLog::Take(std::string& VPending, const char* AMark, const char* AData, size_t ACount)
{
    for (size_t i = 0; i < ACount; ++i) {
        const char c = AData[i];
        if (c == '\n') {
            if (!VPending.empty() && VPending.back() == '\r')
                VPending.pop_back();
            // An overlong line went out when it reached the limit.
            if (VPending.size() <= MaxLineLength)
                Emit(AMark, MaskSecret(VPending));
            // The last line of a reply ("226 ..."): the held status follows it.
            if (&VPending == &FReceivedPending && VPending.size() >= 3 && std::isdigit(static_cast<unsigned char>(VPending[0])) &&
                std::isdigit(static_cast<unsigned char>(VPending[1])) && std::isdigit(static_cast<unsigned char>(VPending[2])) &&
                (VPending.size() == 3 || VPending[3] == ' '))
                EmitHeld();
            VPending.clear();
        } else if (VPending.size() > MaxLineLength) {
            // The rest of an overlong line is dropped up to its end.
            if (VPending.size() == MaxLineLength + 1) {
                Emit(AMark, MaskSecret(VPending));
                // This byte marks the line as written: it takes the buffer from 2049 to 2050
                // bytes, so later bytes match neither branch and are dropped.
                VPending += c;
            }
        } else {
            VPending += c;
        }
    }
}

void TMessageLog::Sent(const char* AData, size_t ACount)
{
    EmitHeld();
    Take(FSentPending, AppStrings::LogSent, AData, ACount);
}

void TMessageLog::Received(const char* AData, size_t ACount)
{
    Take(FReceivedPending, AppStrings::LogReceived, AData, ACount);
}

void TMessageLog::Status(const std::string& AText)
{
    EmitHeld();
    Emit(AppStrings::LogStatus, AText);
}

void TMessageLog::StatusAfterReply(const std::string& AText)
{
    // A status already waiting is written now, as FHeld has room for one and would be overwritten.
    EmitHeld();
    FHeld = AText;
}

void TMessageLog::EmitHeld()
{
    if (FHeld.empty())
        return;
    // FHeld is emptied before Emit, so a sink that logs again cannot write the same status twice.
    const std::string held = std::move(FHeld);
    FHeld.clear();
    Emit(AppStrings::LogStatus, held);
}

void TMessageLog::Failure(const std::string& AText)
{
    EmitHeld();
    // A message of several lines (a socket error, a server's reply) on one line.
    std::string text;
    for (char c : TrimRight(AText))
        text += (c == '\r' || c == '\n') ? ' ' : c;
    // Runs of spaces shrink to one: "426 Closed\r\nRetry" has two spaces after the loop above and
    // ends as "426 Closed Retry".
    std::string joined;
    for (char c : text)
        if (!(c == ' ' && !joined.empty() && joined.back() == ' '))
            joined += c;
    Emit(AppStrings::LogFailure, joined);
}

void TMessageLog::Flush()
{
    if (!FSentPending.empty() && FSentPending.size() <= MaxLineLength)
        Emit(AppStrings::LogSent, MaskSecret(FSentPending));
    if (!FReceivedPending.empty() && FReceivedPending.size() <= MaxLineLength)
        Emit(AppStrings::LogReceived, FReceivedPending);
    FSentPending.clear();
    FReceivedPending.clear();
    // Released last, so the status still follows a reply that was cut off.
    EmitHeld();
}

} // namespace plovik::app
