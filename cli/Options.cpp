#include "cli/Options.h"

#include <cctype>
#include <cstdlib>

#include "cli/CliText.h"
#include "ftp/IdFTPAddress.h"
#include "platform/SysUtils.h"

namespace plovik::cli {

namespace {

// Does not return, so code after a failed check may rely on it: ParseOptions uses shape right
// after the null test.
[[noreturn]] void Usage(const std::string& AMessage)
{
    throw TCliError(ecUsage, AMessage);
}

bool ParsePort(const std::string& AText, int& VPort)
{
    // Five digits at most keep value at 99999 or below, so the multiplication cannot overflow
    // before the range test. VPort is written only on success.
    if (AText.empty() || AText.size() > 5)
        return false;
    int value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    VPort = value;
    return true;
}

} // namespace

std::pair<size_t, size_t> PasswordSpan(const std::string& AText)
{
    return TIdFTPAddress::PasswordSpan(AText);
}

std::pair<size_t, size_t> ProxyPasswordSpan(const std::string& AValue)
{
    const size_t at = AValue.rfind('@');
    if (at == std::string::npos)
        return {0, 0};
    const size_t colon = AValue.find(':');
    if (colon == std::string::npos || colon > at)
        return {0, 0};
    return {colon + 1, at - colon - 1};
}

TFtpAddress ParseAddress(const std::string& AText)
{
    // The address is shown in errors with its password masked.
    std::string shown = AText;
    const auto [offset, length] = PasswordSpan(AText);
    if (length > 0)
        shown.replace(offset, length, "****");
    TIdFTPAddress parsed;
    // A password span the parser would not take as one holds a raw "/": refused, since
    // the parser would read the rest of it as the path.
    if (length > 0 && AText.find('/', AText.find("://") + 3) < offset + length)
        Usage(Format(text::BadAddress, {shown, std::string(text::SlashInPassword)}));
    try {
        parsed = TIdFTPAddress::Parse(AText);
    } catch (const EIdFTPAddressError& error) {
        Usage(Format(text::BadAddress, {shown, std::string(error.what())}));
    }
    if (parsed.Scheme() == fasNone)
        Usage(Format(text::BadAddress, {shown, std::string(text::AddressScheme)}));
    TFtpAddress address;
    address.Scheme = parsed.Scheme();
    address.User = parsed.Username();
    address.Password = parsed.Password();
    address.HasPassword = parsed.HasPassword();
    address.Host = parsed.Host();
    address.Port = parsed.Port();
    // "ftp://host/dir/file" names dir/file in the login directory, "ftp://host//etc" the
    // absolute /etc (RFC 1738, as other clients read it); sftp:// alike.
    address.Path = parsed.Path().empty() ? std::string() : parsed.Path().substr(1);
    return address;
}

namespace {

struct TCommandShape {
    const char* Name;
    size_t MinArgs;
    size_t MaxArgs;
    const char* Arguments;
};

// "100000", "50K", "2M" (1024-based), at least 1 byte a second.
bool ParseRate(const std::string& AText, int64_t& VRate)
{
    if (AText.empty() || AText.size() > 12)
        return false;
    int64_t scale = 1;
    std::string digits = AText;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(AText.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        scale = last == 'K' ? 1024 : last == 'M' ? 1024 * 1024 : 1024 * 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty())
        return false;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    VRate = value * scale;
    return VRate >= 1;
}

const TCommandShape kCommands[] = {
    {"ls", 1, 1, "one address"},
    {"get", 1, 100000, "addresses and optionally a local name"},
    {"put", 2, 100000, "local names and an address"},
    {"rm", 1, 1, "one address"},
    {"mkdir", 1, 1, "one address"},
    {"mv", 2, 2, "an address and a new path"},
    {"cat", 1, 1, "one address"},
    {"rmdir", 1, 1, "one address"},
    {"chmod", 2, 2, "a mode (octal, as 644) and an address"},
    {"stat", 1, 1, "one address"},
    {"help", 0, 1, "at most a command"},
    {"mirror", 2, 2, "a source and a destination"},
};

void ParseProxy(const std::string& AOption, const std::string& AValue, TCliOptions& VOptions)
{
    // The value is shown in errors with its password masked.
    std::string shown = AValue;
    const auto [offset, length] = ProxyPasswordSpan(AValue);
    if (length > 0)
        shown.replace(offset, length, "****");
    std::string hostPort = AValue;
    const size_t at = AValue.rfind('@');
    if (at != std::string::npos) {
        if (AOption != "socks5")
            Usage(Format(text::ProxyLoginSocks5, {AOption}));
        const std::string login = AValue.substr(0, at);
        const size_t colon = login.find(':');
        VOptions.SocksUser = login.substr(0, colon);
        VOptions.SocksPassword = colon == std::string::npos ? std::string() : login.substr(colon + 1);
        if (VOptions.SocksUser.empty())
            Usage(Format(text::BadProxy, {AOption, shown}));
        hostPort = AValue.substr(at + 1);
    }
    const size_t colon = hostPort.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : hostPort.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = 0;
    if (host.empty() || !ParsePort(hostPort.substr(colon + 1), port))
        Usage(Format(text::BadProxy, {AOption, shown}));
    VOptions.SocksHost = host;
    VOptions.SocksPort = port;
    VOptions.Socks = AOption == "socks5" ? svSocks5 : AOption == "socks4a" ? svSocks4A : svSocks4;
}

} // namespace

TCliOptions ParseOptions(const std::vector<std::string>& AArguments)
{
    TCliOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < AArguments.size(); ++i) {
        const std::string& arg = AArguments[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        // "--name=value" and "--name value" alike.
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        auto takeValue = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= AArguments.size())
                Usage(Format(text::MissingValue, {name}));
            return AArguments[++i];
        };
        auto flag = [&](bool& VFlag) {
            if (hasValue)
                Usage(Format(text::UnknownOption, {arg}));
            VFlag = true;
        };
        if (name == "--")
            optionsEnded = true;
        else if (name == "-h" || name == "--help")
            flag(options.Help);
        else if (name == "--version")
            flag(options.Version);
        else if (name == "--active")
            flag(options.Active);
        else if (name == "--passive") {
            bool passive = false;
            flag(passive);
            options.Active = false;
        } else if (name == "--resume")
            flag(options.Resume);
        else if (name == "--parallel" || name == "--retries") {
            const std::string count = takeValue();
            int32_t parsed = -1;
            bool digits = !count.empty() && count.size() <= 3;
            for (char c : count)
                digits = digits && c >= '0' && c <= '9';
            const int32_t lowest = name == "--parallel" ? 1 : 0;
            const int32_t highest = name == "--parallel" ? 10 : 100;
            if (!digits || !TryStrToInt(count, parsed) || parsed < lowest || parsed > highest)
                Usage(Format(text::BadCount, {name, IntToStr(lowest), IntToStr(highest), count}));
            (name == "--parallel" ? options.Parallel : options.Retries) = parsed;
        } else if (name == "--temp")
            flag(options.Temp);
        else if (name == "-r" || name == "--recursive")
            flag(options.Recursive);
        else if (name == "-l" || name == "--long")
            flag(options.Long);
        else if (name == "--size-only")
            flag(options.SizeOnly);
        else if (name == "--checksum")
            flag(options.Checksum);
        else if (name == "--delete")
            flag(options.Delete);
        else if (name == "--dry-run")
            flag(options.DryRun);
        else if (name == "--exclude")
            options.Excludes.push_back(takeValue());
        else if (name == "--include")
            options.Includes.push_back(takeValue());
        else if (name == "--json")
            flag(options.Json);
        else if (name == "-R")
            flag(options.ListRecursive);
        else if (name == "--limit-rate") {
            const std::string rate = takeValue();
            if (!ParseRate(rate, options.LimitRate))
                Usage(Format(text::BadRate, {rate}));
        } else if (name == "--max-time") {
            const std::string seconds = takeValue();
            int32_t parsed = 0;
            bool digits = !seconds.empty() && seconds.size() <= 6;
            for (char c : seconds)
                digits = digits && c >= '0' && c <= '9';
            if (!digits || !TryStrToInt(seconds, parsed) || parsed < 1)
                Usage(Format(text::BadMaxTime, {seconds}));
            options.MaxTimeSeconds = parsed;
        }
        else if (name == "-v" || name == "--verbose")
            flag(options.Verbose);
        else if (name == "-q" || name == "--quiet")
            flag(options.Quiet);
        else if (name == "--socks5" || name == "--socks4" || name == "--socks4a")
            ParseProxy(name.substr(2), takeValue(), options);
        else if (name == "--netrc-file")
            options.NetrcFile = takeValue();
        else if (name == "--cacert")
            options.CACertFile = takeValue();
        else if (name == "--known-hosts")
            options.KnownHostsFile = takeValue();
        else if (name == "--accept-new-host-key")
            flag(options.AcceptNewHostKey);
        else if (name == "-i" || name == "--identity")
            options.KeyFile = takeValue();
        else if (name == "--tls") {
            const std::string mode = takeValue();
            if (mode == "none")
                options.Tls = tcNone;
            else if (mode == "try")
                options.Tls = tcTry;
            else if (mode == "explicit")
                options.Tls = tcExplicit;
            else if (mode == "implicit")
                options.Tls = tcImplicit;
            else
                Usage(Format(text::BadTls, {mode}));
        }
        else if (name == "--timeout") {
            const std::string seconds = takeValue();
            int32_t parsed = 0;
            bool digits = !seconds.empty() && seconds.size() <= 5;
            for (char c : seconds)
                digits = digits && c >= '0' && c <= '9';
            if (!digits || !TryStrToInt(seconds, parsed) || parsed < 1 || parsed > 86400)
                Usage(Format(text::BadTimeout, {seconds}));
            options.TimeoutSeconds = parsed;
        } else
            Usage(Format(text::UnknownOption, {arg}));
    }
    if (options.Help || options.Version)
        return options;
    if (positional.empty())
        Usage(text::NoCommand);
    options.Command = positional[0];
    options.Arguments.assign(positional.begin() + 1, positional.end());
    const TCommandShape* shape = nullptr;
    for (const auto& candidate : kCommands)
        if (options.Command == candidate.Name)
            shape = &candidate;
    if (shape == nullptr)
        Usage(Format(text::UnknownCommand, {options.Command}));
    if (options.Arguments.size() < shape->MinArgs || options.Arguments.size() > shape->MaxArgs)
        Usage(Format(text::WrongArgumentCount, {options.Command, std::string(shape->Arguments)}));
    if (options.Active && options.Socks != svNoSocks)
        Usage(text::ActiveThroughSocks);
    if (options.Recursive && options.Command != "get" && options.Command != "put" && options.Command != "rm")
        Usage(Format(text::OptionNotForCommand, {std::string("-r"), options.Command}));
    if (options.Resume && options.Command != "get" && options.Command != "put")
        Usage(Format(text::OptionNotForCommand, {std::string("--resume"), options.Command}));
    if (options.Temp && options.Command != "put")
        Usage(Format(text::OptionNotForCommand, {std::string("--temp"), options.Command}));
    // -R: ls's whole tree, mirror's other direction.
    if (options.Command == "mirror") {
        options.Reverse = options.ListRecursive;
        options.ListRecursive = false;
    } else if (options.SizeOnly || options.Checksum || options.Delete || options.DryRun || !options.Excludes.empty() ||
               !options.Includes.empty()) {
        Usage(Format(text::OptionNotForCommand, {std::string("--size-only, --checksum, --delete, --dry-run, --exclude and --include"), options.Command}));
    }
    if ((options.Json || options.ListRecursive) && options.Command != "ls")
        Usage(Format(text::OptionNotForCommand, {std::string(options.Json ? "--json" : "-R"), options.Command}));
    if (options.Command == "chmod") {
        const std::string& mode = options.Arguments[0];
        bool octal = mode.size() >= 3 && mode.size() <= 4;
        for (char c : mode)
            octal = octal && c >= '0' && c <= '7';
        if (!octal)
            Usage(Format(text::BadMode, {mode}));
    }
    if (options.Long && options.Command != "ls")
        Usage(Format(text::OptionNotForCommand, {std::string("-l"), options.Command}));
    return options;
}

} // namespace plovik::cli
