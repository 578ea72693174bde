// IPv6 addresses as text: the forms of RFC 4291, 2.2, read strictly, and the usual
// text form of RFC 5952 written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plovik {

// Sixteen IPv6 address bytes in network order.
using TIdIPv6Address = std::array<uint8_t, 16>;

// True for an IPv6 address text: eight groups of one to four hexadecimal digits
// separated by ":", one run of groups replaceable by "::", the last two groups
// replaceable by a dotted IPv4 address, and after the address an optional zone ("%"
// and an interface name or number), which goes to VZone. VAddress is filled only then.
bool ParseIPv6Text(const std::string& AText, TIdIPv6Address& VAddress, std::string* VZone = nullptr);

// The usual form: lower-case groups without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) written "::", and an IPv4-mapped address
// as "::ffff:" with the dotted IPv4 address.
std::string IPv6AddressToText(const TIdIPv6Address& AAddress);

} // namespace plovik
