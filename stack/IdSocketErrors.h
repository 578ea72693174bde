// The socket error numbers: one list from which the named constants, the texts of the
// error messages and the map from this system's native error numbers all come.
#pragma once

#include <cstdint>

#include "base/IdResourceStrings.h"

namespace plovik {

// One line per Windows Sockets error number the system knows:
//   X(Name, Number, Text, (native errno values), (name-resolver codes))
// Name gives the constant Id_<Name>. Text is the message text from the string table, or
// nullptr where the message has none. The native columns list the errno values and the
// getaddrinfo codes that map to the number (the first errno is the number's own native
// counterpart); they are expanded only where <cerrno> and <netdb.h> are included. A
// native number appears on one line at most.
// WSANOTINITIALISED has no message text: the binding's stub error carries its own.
#define ID_SOCKET_ERRORS(X)                                                                        \
    X(WSAEINTR, 10004, RSStackEINTR, (EINTR), ())                                                  \
    X(WSAEBADF, 10009, RSStackEBADF, (EBADF), ())                                                  \
    X(WSAEACCES, 10013, RSStackEACCES, (EACCES, EPERM), ())                                        \
    X(WSAEFAULT, 10014, RSStackEFAULT, (EFAULT), (EAI_OVERFLOW))                                   \
    X(WSAEINVAL, 10022, RSStackEINVAL, (EINVAL), (EAI_BADFLAGS))                                   \
    X(WSAEMFILE, 10024, RSStackEMFILE, (EMFILE, ENFILE), ())                                       \
    X(WSAEWOULDBLOCK, 10035, RSStackEWOULDBLOCK, (EAGAIN), ())                                     \
    X(WSAEINPROGRESS, 10036, RSStackEINPROGRESS, (EINPROGRESS), ())                                \
    X(WSAEALREADY, 10037, RSStackEALREADY, (EALREADY), ())                                         \
    X(WSAENOTSOCK, 10038, RSStackENOTSOCK, (ENOTSOCK), ())                                         \
    X(WSAEDESTADDRREQ, 10039, RSStackEDESTADDRREQ, (EDESTADDRREQ), ())                             \
    X(WSAEMSGSIZE, 10040, RSStackEMSGSIZE, (EMSGSIZE), ())                                         \
    X(WSAEPROTOTYPE, 10041, RSStackEPROTOTYPE, (EPROTOTYPE), ())                                   \
    X(WSAENOPROTOOPT, 10042, RSStackENOPROTOOPT, (ENOPROTOOPT), ())                                \
    X(WSAEPROTONOSUPPORT, 10043, RSStackEPROTONOSUPPORT, (EPROTONOSUPPORT), ())                    \
    X(WSAESOCKTNOSUPPORT, 10044, RSStackESOCKTNOSUPPORT, (ESOCKTNOSUPPORT), (EAI_SOCKTYPE))        \
    X(WSAEOPNOTSUPP, 10045, RSStackEOPNOTSUPP, (EOPNOTSUPP), ())                                   \
    X(WSAEPFNOSUPPORT, 10046, RSStackEPFNOSUPPORT, (EPFNOSUPPORT), ())                             \
    X(WSAEAFNOSUPPORT, 10047, RSStackEAFNOSUPPORT, (EAFNOSUPPORT), (EAI_FAMILY))                   \
    X(WSAEADDRINUSE, 10048, RSStackEADDRINUSE, (EADDRINUSE), ())                                   \
    X(WSAEADDRNOTAVAIL, 10049, RSStackEADDRNOTAVAIL, (EADDRNOTAVAIL), ())                          \
    X(WSAENETDOWN, 10050, RSStackENETDOWN, (ENETDOWN), ())                                         \
    X(WSAENETUNREACH, 10051, RSStackENETUNREACH, (ENETUNREACH), ())                                \
    X(WSAENETRESET, 10052, RSStackENETRESET, (ENETRESET), ())                                      \
    X(WSAECONNABORTED, 10053, RSStackECONNABORTED, (ECONNABORTED), ())                             \
    X(WSAECONNRESET, 10054, RSStackECONNRESET, (ECONNRESET), ())                                   \
    X(WSAENOBUFS, 10055, RSStackENOBUFS, (ENOBUFS, ENOMEM), (EAI_MEMORY))                          \
    X(WSAEISCONN, 10056, RSStackEISCONN, (EISCONN), ())                                            \
    X(WSAENOTCONN, 10057, RSStackENOTCONN, (ENOTCONN), ())                                         \
    X(WSAESHUTDOWN, 10058, RSStackESHUTDOWN, (ESHUTDOWN, EPIPE), ())                               \
    X(WSAETOOMANYREFS, 10059, RSStackETOOMANYREFS, (ETOOMANYREFS), ())                             \
    X(WSAETIMEDOUT, 10060, RSStackETIMEDOUT, (ETIMEDOUT), ())                                      \
    X(WSAECONNREFUSED, 10061, RSStackECONNREFUSED, (ECONNREFUSED), ())                             \
    X(WSAELOOP, 10062, RSStackELOOP, (ELOOP), ())                                                  \
    X(WSAENAMETOOLONG, 10063, RSStackENAMETOOLONG, (ENAMETOOLONG), ())                             \
    X(WSAEHOSTDOWN, 10064, RSStackEHOSTDOWN, (EHOSTDOWN), ())                                      \
    X(WSAEHOSTUNREACH, 10065, RSStackEHOSTUNREACH, (EHOSTUNREACH), ())                             \
    X(WSAENOTEMPTY, 10066, RSStackENOTEMPTY, (ENOTEMPTY), ())                                      \
    X(WSAEUSERS, 10068, nullptr, (EUSERS), ())                                                     \
    X(WSAEDQUOT, 10069, nullptr, (EDQUOT), ())                                                     \
    X(WSAESTALE, 10070, nullptr, (ESTALE), ())                                                     \
    X(WSAEREMOTE, 10071, nullptr, (EREMOTE), ())                                                   \
    X(WSASYSNOTREADY, 10091, nullptr, (), ())                                                      \
    X(WSANOTINITIALISED, 10093, nullptr, (), ())                                                   \
    X(WSATYPE_NOT_FOUND, 10109, nullptr, (), (EAI_SERVICE))                                        \
    X(WSAHOST_NOT_FOUND, 11001, RSStackHOST_NOT_FOUND, (), (EAI_NONAME, EAI_NODATA, EAI_ADDRFAMILY)) \
    X(WSATRY_AGAIN, 11002, nullptr, (), (EAI_AGAIN))                                               \
    X(WSANO_RECOVERY, 11003, nullptr, (), (EAI_FAIL))

// The named constants: Id_WSAEINTR = 10004, ...
#define ID_SOCKET_ERROR_CONSTANT(Name, Number, Text, Errnos, Resolver) inline constexpr int32_t Id_##Name = Number;
ID_SOCKET_ERRORS(ID_SOCKET_ERROR_CONSTANT)
#undef ID_SOCKET_ERROR_CONSTANT

// The text of a socket error number for its message; empty for a number with none.
const char* SocketErrorDescription(int32_t AErrorCode);

} // namespace plovik
