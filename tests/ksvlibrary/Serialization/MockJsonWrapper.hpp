/*
 * Provides a gmock implementation of IJsonWrapper, a second implementation of the interface whose
 * calls return gmock defaults unless a test sets expectations. The JSON wrapper tests pass it
 * where the library's own wrapper is expected, to check that values from another implementation
 * are refused.
 */
#pragma once

#include "ksvlibrary/Serialization/IJsonWrapper.hpp"

#include <gmock/gmock.h>

namespace ksvtest {

// A JSON wrapper of another implementation than the library's.
class MockJsonWrapper : public KsvLibrary::Serialization::IJsonWrapper {
public:
    using Wrapper = std::shared_ptr<KsvLibrary::Serialization::IJsonWrapper>;
    using ConstWrapper = std::shared_ptr<KsvLibrary::Serialization::IJsonWrapper const>;

    // The const and non-const TryGet overloads are mocked separately, because each needs its own
    // override.
    MOCK_METHOD(Wrapper, TryGet, (std::string const&), (override));
    MOCK_METHOD(ConstWrapper, TryGet, (std::string const&), (const, override));
    // GetAs writes through its reference argument; with no expectation set, the mock leaves that
    // argument untouched.
    MOCK_METHOD(void, GetAs, (bool&), (const, override));
    MOCK_METHOD(void, GetAs, (long&), (const, override));
    MOCK_METHOD(void, GetAs, (unsigned long&), (const, override));
    MOCK_METHOD(void, GetAs, (double&), (const, override));
    MOCK_METHOD(void, GetAs, (std::string&), (const, override));
    MOCK_METHOD(Wrapper, Set, (std::string const&, std::string const&), (override));
    // A char const* Set sits beside the std::string one, so a string literal binds to its own
    // overload here just as it does on the interface.
    MOCK_METHOD(Wrapper, Set, (std::string const&, char const*), (override));
    MOCK_METHOD(Wrapper, Set, (std::string const&, long), (override));
    MOCK_METHOD(Wrapper, Set, (std::string const&, unsigned long), (override));
    MOCK_METHOD(Wrapper, Set, (std::string const&, double), (override));
    MOCK_METHOD(Wrapper, Set, (std::string const&, bool), (override));
    // The Set and PushBack overloads that take a wrapper are where a foreign implementation can
    // reach the library's wrapper.
    MOCK_METHOD(Wrapper, Set, (std::string const&, ConstWrapper), (override));
    MOCK_METHOD(void, SetNull, (std::string const&), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, Wrapper), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, std::string const&), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, char const*), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, long), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, unsigned long), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, double), (override));
    MOCK_METHOD(Wrapper, PushBack, (std::string const&, bool), (override));
    MOCK_METHOD(Wrapper, CreateEmptyObject, (std::string const&), (override));
    // Under NiceMock these queries return false, and ToString returns an empty string, when no
    // expectation is set.
    MOCK_METHOD(bool, IsNull, (), (const, override));
    MOCK_METHOD(bool, IsBool, (), (const, override));
    MOCK_METHOD(bool, IsObject, (), (const, override));
    MOCK_METHOD(bool, IsArray, (), (const, override));
    MOCK_METHOD(bool, IsInt, (), (const, override));
    MOCK_METHOD(bool, IsUnsigned, (), (const, override));
    MOCK_METHOD(bool, IsDouble, (), (const, override));
    MOCK_METHOD(bool, IsString, (), (const, override));
    MOCK_METHOD(std::string, ToString, (), (const, override));
    MOCK_METHOD(void, Parse, (std::string const&), (override));
};

}  // namespace ksvtest
