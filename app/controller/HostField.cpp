/*
 * Splits the text typed for a host into its parts, writes such parts back as text, and picks the
 * TLS mode that goes with a scheme. Parsing and writing both go through TIdFTPAddress, whose
 * errors are turned into EHostFieldError with the window's own texts. The functions share no
 * state.
 */
#include "app/controller/HostField.h"

#include "app/controller/AppStrings.h"

namespace plovik::app {

namespace {

// The switch has no default, so a compiler can warn when a new fault lacks a text; the last return
// serves such a value at run time.
const char* FaultText(TIdFTPAddressFault AFault)
{
    switch (AFault) {
    case fafNoHost: return AppStrings::AddressNoHost;
    case fafMissingPort: return AppStrings::AddressMissingPort;
    case fafBadPort: return AppStrings::AddressBadPort;
    case fafPortOutOfRange: return AppStrings::AddressPortOutOfRange;
    case fafUnknownScheme: return AppStrings::AddressUnknownScheme;
    case fafBadIPv6: return AppStrings::AddressBadIPv6;
    case fafAfterBracket: return AppStrings::AddressAfterBracket;
    case fafBadEscape: return AppStrings::AddressBadEscape;
    case fafControlCharacter: return AppStrings::AddressControlCharacter;
    case fafBadHost: return AppStrings::AddressBadHost;
    case fafMalformed: return AppStrings::AddressMalformed;
    }
    return AppStrings::AddressMalformed;
}

} // namespace

THostField ReadHostField(const std::string& AText)
{
    THostField field;
    // Nothing to resolve: said in the window's words, not by a failed look-up of "".
    if (Trim(AText).empty())
        throw EHostFieldError(AppStrings::AddressNoHost);
    TIdFTPAddress address;
    try {
        address = TIdFTPAddress::Parse(AText);
    } catch (const EIdFTPAddressError& e) {
        throw EHostFieldError(Format(FaultText(e.Fault()), {e.Argument()}));
    }
    field.Scheme = address.Scheme();
    field.Host = address.Host();
    field.Port = address.Port();
    field.Login = address.Username();
    // A login counts as given when it is not empty, whereas for the password the parser's own flag
    // decides.
    field.HasLogin = !address.Username().empty();
    field.Password = address.Password();
    field.HasPassword = address.HasPassword();
    field.Path = address.Path();
    return field;
}

std::string HostFieldText(const std::string& AHost, int32_t APort, int32_t AStandardPort)
{
    TIdFTPAddress address;
    address.SetHost(AHost);
    // The standard port is passed on as 0: with a standard of 21, port 21 becomes 0 and 2121
    // stays.
    address.SetPort(APort == AStandardPort ? 0 : APort);
    return address.HostAndPort();
}

std::string HostFieldText(TIdFTPAddressScheme AScheme, const std::string& AHost, int32_t APort)
{
    // The port counted as standard depends on the scheme, so ftps and sftp each pass their own.
    switch (AScheme) {
    case fasFTPS: return "ftps://" + HostFieldText(AHost, APort, TIdFTPAddress::DefaultPort(fasFTPS));
    case fasFTPES: return "ftpes://" + HostFieldText(AHost, APort);
    case fasSFTP: return "sftp://" + HostFieldText(AHost, APort, TIdFTPAddress::DefaultPort(fasSFTP));
    case fasNone:
    case fasFTP: break;
    }
    return HostFieldText(AHost, APort);
}

TIdFTPUseTLS TLSModeFor(TIdFTPAddressScheme AScheme, bool ARequire)
{
    // ARequire matters only where the scheme does not settle the mode: ftps gives utImplicit even
    // when it is false.
    switch (AScheme) {
    case fasFTPS: return utImplicit;
    case fasFTPES: return utExplicitRequired;
    case fasNone:
    case fasFTP:
    case fasSFTP: break;
    }
    return ARequire ? utExplicitRequired : utExplicitOptional;
}

} // namespace plovik::app
