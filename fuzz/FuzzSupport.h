// Helpers shared by the fuzz targets: reading configuration bytes from the front of
// an input, keeping the network stack alive for the whole run, and failing loudly when
// an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stack/IdComponent.h"

namespace plovik::fuzz {

// Takes bytes from the front of a fuzz input; past its end every byte reads as 0.
class Input {
public:
    Input(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    std::string Take(size_t ACount)
    {
        size_t n = ACount < FSize - FPos ? ACount : FSize - FPos;
        std::string r(reinterpret_cast<const char*>(FData + FPos), n);
        FPos += n;
        return r;
    }
    std::string Rest() { return Take(FSize - FPos); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// One component that lives for the whole run keeps TheStack alive, as an open window
// would; the components of each input then come and go without rebuilding the stack.
inline void KeepStack()
{
    static TIdComponent* keeper = new TIdComponent(nullptr);
    (void)keeper;
}

[[noreturn]] inline void Fail(const char* AWhat, const char* AFile, int ALine)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", AFile, ALine, AWhat);
    std::abort();
}

} // namespace plovik::fuzz

#define FUZZ_CHECK(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            plovik::fuzz::Fail(#cond, __FILE__, __LINE__);                                                             \
    } while (0)

// Defines the target's start-up: the stack is kept alive for the whole run.
#define PLOVIK_FUZZ_KEEP_STACK()                                                                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                 \
    {                                                                                                                  \
        plovik::fuzz::KeepStack();                                                                                     \
        return 0;                                                                                                      \
    }
