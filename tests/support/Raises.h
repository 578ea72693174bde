// Assertions that a statement raises an error of a given class:
//
//   EXPECT_RAISES(statement, EClass, message);  // raises EClass (or a class derived from it)
//   ASSERT_RAISES(statement, EClass, message);  // whose what() is exactly message
//   Raised<EClass> e = RAISED(statement, EClass);
//                                               // hands over the error itself (its own class,
//                                               // not a sliced copy) for further checks
//                                               // (ReplyCode, SocketErrorCode, dynamic_cast);
//                                               // empty, with a failure recorded, when the
//                                               // statement did not raise an EClass
//
// A failure names the statement and what it did instead: the class and message of the
// error it raised, or that it raised nothing.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

namespace plovik::test {

// The readable name of a class (typeid names are mangled).
std::string ClassName(const std::type_info& AType);

// An error raised by a statement, kept alive for checks after the statement; empty when
// the statement raised no E.
template <class E>
class Raised {
public:
    Raised() = default;
    explicit operator bool() const { return FError != nullptr; }
    const E& operator*() const { return *FError; }
    const E* operator->() const { return FError; }

    // Keeps the error AError refers to, which must be an E.
    static Raised Keep(std::exception_ptr AError)
    {
        Raised r;
        r.FKeep = AError;
        // Catching it again from the pointer names the object the pointer holds, which
        // lives as long as the pointer: the handler's own reference ends with the handler.
        try {
            std::rethrow_exception(r.FKeep);
        } catch (const E& e) {
            r.FError = &e;
        }
        return r;
    }

private:
    std::exception_ptr FKeep;
    const E* FError = nullptr;
};

namespace raises_detail {

// What a statement did: the class and message of the error it raised, or nothing.
struct Outcome {
    bool Matched = false;
    std::string Instead;
};

// Runs AFn and keeps the error in VCaught when it is an E.
template <class E, class F>
Outcome Run(F&& AFn, Raised<E>& VCaught)
{
    Outcome r;
    try {
        AFn();
        r.Instead = "it raised nothing";
    } catch (const E& e) {
        VCaught = Raised<E>::Keep(std::current_exception());
        r.Matched = true;
        r.Instead = "it raised " + ClassName(typeid(e)) + " with message " + ::testing::PrintToString(std::string(e.what()));
    } catch (const std::exception& e) {
        r.Instead = "it raised " + ClassName(typeid(e)) + " with message " + ::testing::PrintToString(std::string(e.what()));
    } catch (...) {
        r.Instead = "it raised something that is not a std::exception";
    }
    return r;
}

// "Expected: <statement> raises <class>".
std::string Expected(const char* AStatement, const char* AClass);

template <class E, class F>
::testing::AssertionResult Check(F&& AFn, const char* AStatement, const char* AClass, const std::string& AMessage)
{
    Raised<E> caught;
    const Outcome r = Run<E>(AFn, caught);
    if (r.Matched && caught->what() == AMessage)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Expected(AStatement, AClass) << " with message "
                                         << ::testing::PrintToString(AMessage) << "\n  Actual: " << r.Instead;
}

template <class E, class F>
Raised<E> Caught(F&& AFn, const char* AStatement, const char* AClass, const char* AFile, int ALine)
{
    Raised<E> caught;
    const Outcome r = Run<E>(AFn, caught);
    if (!r.Matched)
        ADD_FAILURE_AT(AFile, ALine) << Expected(AStatement, AClass) << "\n  Actual: " << r.Instead;
    return caught;
}

} // namespace raises_detail

} // namespace plovik::test

#define PLOVIK_RAISES_(statement, EClass, text, on_failure)                                                     \
    switch (0)                                                                                                  \
    case 0:                                                                                                     \
    default:                                                                                                    \
        if (const ::testing::AssertionResult plovik_raises_ =                                                   \
                ::plovik::test::raises_detail::Check<EClass>([&] { statement; }, #statement, #EClass, text))    \
            ;                                                                                                   \
        else                                                                                                    \
            on_failure() << plovik_raises_.message()

#define EXPECT_RAISES(statement, EClass, text) PLOVIK_RAISES_(statement, EClass, text, ADD_FAILURE)
#define ASSERT_RAISES(statement, EClass, text) PLOVIK_RAISES_(statement, EClass, text, FAIL)
#define RAISED(statement, EClass)                                                                               \
    ::plovik::test::raises_detail::Caught<EClass>([&] { statement; }, #statement, #EClass, __FILE__, __LINE__)
