#include "cli/Netrc.h"

#include <vector>

namespace plovik::cli {

namespace {

struct TEntry {
    bool Default = false;
    std::string Machine;
    TNetrcLogin Login;
};

// Tokens are separated by white space; a token in double quotes may hold blanks.
// A macdef body runs to the next empty line and is dropped.
std::vector<TEntry> ParseEntries(const std::string& AText)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < AText.size()) {
        while (i < AText.size() && blank(AText[i]))
            ++i;
        if (i >= AText.size())
            break;
        std::string token;
        if (AText[i] == '"') {
            ++i;
            while (i < AText.size() && AText[i] != '"') {
                // A backslash inside quotes makes the next character literal, so "a\"b" yields
                // a"b; outside quotes it is an ordinary character.
                if (AText[i] == '\\' && i + 1 < AText.size())
                    ++i;
                token += AText[i++];
            }
            ++i;
        } else {
            while (i < AText.size() && !blank(AText[i]))
                token += AText[i++];
        }
        if (token == "macdef") {
            const size_t end = AText.find("\n\n", i);
            i = end == std::string::npos ? AText.size() : end + 2;
            continue;
        }
        tokens.push_back(token);
    }

    std::vector<TEntry> entries;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const std::string& word = tokens[t];
        const bool hasValue = t + 1 < tokens.size();
        if (word == "machine" && hasValue) {
            entries.push_back(TEntry{false, tokens[++t], {}});
        } else if (word == "default") {
            entries.push_back(TEntry{true, std::string(), {}});
        } else if (entries.empty()) {
            continue;
        } else if (word == "login" && hasValue) {
            entries.back().Login.Login = tokens[++t];
        } else if (word == "password" && hasValue) {
            entries.back().Login.Password = tokens[++t];
        } else if (word == "account" && hasValue) {
            // The value is stepped over so that an account called "login", say, is not read as a
            // keyword.
            ++t;
        }
    }
    return entries;
}

} // namespace

std::optional<TNetrcLogin> FindNetrcLogin(const std::string& AText, const std::string& AHost,
                                          const std::string& AUser)
{
    const std::vector<TEntry> entries = ParseEntries(AText);
    const auto fits = [&](const TEntry& AEntry) { return AUser.empty() || AEntry.Login.Login == AUser; };
    for (const TEntry& entry : entries)
        if (!entry.Default && entry.Machine == AHost && fits(entry))
            return entry.Login;
    for (const TEntry& entry : entries)
        if (entry.Default && fits(entry)) {
            TNetrcLogin login = entry.Login;
            login.Default = true;
            return login;
        }
    return std::nullopt;
}

} // namespace plovik::cli
