#include "tests/support/Raises.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

namespace plovik::test {

std::string ClassName(const std::type_info& AType)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status),
                                                      &std::free);
    std::string r = status == 0 && name ? name.get() : AType.name();
    // The library's own classes read as they are written in the tests.
    if (r.rfind("plovik::", 0) == 0)
        r.erase(0, 8);
    return r;
}

namespace raises_detail {

std::string Expected(const char* AStatement, const char* AClass)
{
    return std::string("Expected: ") + AStatement + " raises " + AClass;
}

} // namespace raises_detail

} // namespace plovik::test
