#include "stack/IdSocketErrors.h"

namespace plovik {

const char* SocketErrorDescription(int32_t AErrorCode)
{
    // A switch, so that a number listed twice fails to compile.
    const char* text = nullptr;
    switch (AErrorCode) {
#define ID_SOCKET_ERROR_TEXT(Name, Number, Text, Errnos, Resolver) \
    case Number: text = Text; break;
        ID_SOCKET_ERRORS(ID_SOCKET_ERROR_TEXT)
#undef ID_SOCKET_ERROR_TEXT
    default: break;
    }
    return text != nullptr ? text : "";
}

} // namespace plovik
