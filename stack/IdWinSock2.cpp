#include "stack/IdWinSock2.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <type_traits>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "stack/IdSocketErrors.h"

namespace plovik {

namespace IdWinSock2 {

namespace {

#define ID_WS2_ENTRY_INFO(Name, Symbol, ...) {#Name, Symbol},
#define ID_WS2_RENAMED_INFO(Name, Export) {Export, nullptr},
const TIdWS2EntryInfo EntryPointTable[EntryPointCount] = {
    ID_WS2_ENTRIES(ID_WS2_ENTRY_INFO, ID_WS2_ENTRY_INFO, ID_WS2_RENAMED_INFO)};
#undef ID_WS2_ENTRY_INFO
#undef ID_WS2_RENAMED_INFO

std::atomic<void*> SocketLibraryHandle{nullptr};
std::atomic<int32_t> LoadCount{0};
std::atomic<int32_t> StartCount{0};

// The entry routine of entry I for a variable of type F: binds, then continues into
// the library function with the caller's arguments.
template <typename F>
struct TEntryRoutine;

template <typename R, typename... A>
struct TEntryRoutine<R (*)(A...)> {
    template <int32_t I>
    static R Call(A... AArgs)
    {
        auto fn = reinterpret_cast<R (*)(A...)>(BindEntryPoint(I));
        return fn(AArgs...);
    }
};

template <auto& Var>
void SetVariable(void* AAddress)
{
    Var = reinterpret_cast<std::remove_reference_t<decltype(Var)>>(AAddress);
}

template <int32_t I, auto& Var>
void ResetVariable()
{
    using F = std::remove_reference_t<decltype(Var)>;
    Var = &TEntryRoutine<F>::template Call<I>;
}

// How an entry's function variable is set and reset; both nullptr for an entry without one.
struct TVariableSlot {
    void (*Set)(void*);
    void (*Reset)();
};

} // namespace

// The function variables, each starting at its entry routine.
#define ID_WS2_DEFINE(Name, Symbol, Signature) \
    TIdWS2Proc<ID_WS2_UNPAREN Signature> Name = &TEntryRoutine<TIdWS2Proc<ID_WS2_UNPAREN Signature>>::Call<ws2##Name>;
#define ID_WS2_NONE(...)
ID_WS2_ENTRIES(ID_WS2_DEFINE, ID_WS2_NONE, ID_WS2_NONE)
#undef ID_WS2_DEFINE

namespace {

// The slot of every entry, by index.
#define ID_WS2_SLOT(Name, Symbol, Signature) {&SetVariable<Name>, &ResetVariable<ws2##Name, Name>},
#define ID_WS2_NO_SLOT(...) {nullptr, nullptr},
const TVariableSlot VariableSlots[EntryPointCount] = {ID_WS2_ENTRIES(ID_WS2_SLOT, ID_WS2_NO_SLOT, ID_WS2_NO_SLOT)};
#undef ID_WS2_SLOT
#undef ID_WS2_NO_SLOT
#undef ID_WS2_NONE

std::mutex LibraryNameLock;
std::string LibraryName = WINSOCK2_DLL;

// The start-up: the C library needs none, but the functions the stack cannot do
// without must be there. 0 on success, else WSASYSNOTREADY.
int32_t StartUp(void* AHandle)
{
    for (int32_t i = 0; i < EntryPointCount; ++i)
        if (VariableSlots[i].Set != nullptr && ::dlsym(AHandle, EntryPointTable[i].LibrarySymbol) == nullptr)
            return Id_WSASYSNOTREADY;
    return 0;
}

} // namespace

const TIdWS2EntryInfo& EntryInfo(int32_t AIndex)
{
    return EntryPointTable[AIndex];
}

std::string SocketLibraryName()
{
    std::lock_guard<std::mutex> lock(LibraryNameLock);
    return LibraryName;
}

void SetSocketLibraryName(const std::string& AValue)
{
    std::lock_guard<std::mutex> lock(LibraryNameLock);
    LibraryName = AValue;
}

int32_t StartSocketLibrary(uint16_t AVersion)
{
    (void)AVersion;
    if (SocketLibraryHandle.load() != nullptr)
        return 0;
    const std::string name = SocketLibraryName();
    void* handle = ::dlopen(name.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw EIdWS2StubError(1, why != nullptr ? why : "", Format(RSWS2LoadError, {name}));
    }
    // The library is kept only once its start-up has succeeded: after a failed one
    // nothing is stored, so the next stack tries again rather than taking a library
    // that never started for a started one.
    int32_t result = StartUp(handle);
    if (result != 0) {
        ++LoadCount;
        ::dlclose(handle);
        return result;
    }
    void* expected = nullptr;
    if (!SocketLibraryHandle.compare_exchange_strong(expected, handle)) {
        // Another thread's load came first and stays.
        ::dlclose(handle);
        return 0;
    }
    ++LoadCount;
    ++StartCount;
    return 0;
}

void ResetEntryPoints()
{
    for (const TVariableSlot& slot : VariableSlots)
        if (slot.Reset != nullptr)
            slot.Reset();
    SocketLibraryHandle.store(nullptr);
}

void UnloadSocketLibrary()
{
    void* handle = SocketLibraryHandle.exchange(nullptr);
    if (handle != nullptr) {
        ::dlclose(handle);
        ResetEntryPoints();
    }
}

void* BindEntryPoint(int32_t AIndex)
{
    const TIdWS2EntryInfo& entry = EntryPointTable[AIndex];
    void* handle = SocketLibraryHandle.load();
    if (handle == nullptr)
        throw EIdWS2StubError(Id_WSANOTINITIALISED, RSWS2NotInitialised,
                              Format(RSWS2CallError, {std::string(entry.ExportedName)}));
    void* address = entry.LibrarySymbol != nullptr ? ::dlsym(handle, entry.LibrarySymbol) : nullptr;
    if (address != nullptr && VariableSlots[AIndex].Set != nullptr)
        VariableSlots[AIndex].Set(address);
    return address;
}

bool SocketLibraryLoaded()
{
    return SocketLibraryHandle.load() != nullptr;
}

int32_t SocketLibraryLoadCount()
{
    return LoadCount.load();
}

int32_t SocketLibraryStartCount()
{
    return StartCount.load();
}

} // namespace IdWinSock2

} // namespace plovik
