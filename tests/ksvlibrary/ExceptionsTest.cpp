/*
 * Pins down the library's exception classes: the exact what() text each builds from its arguments,
 * the error code the network errors keep, and which base-class handler catches each. Timeouts
 * print their duration in milliseconds, zero and negative included. Network errors append an
 * error-number suffix for a non-zero number and leave it off for none or 0. JSON errors add ".
 * [Extra] " whenever an extra is given, even an empty one. CaughtAs checks the hierarchy by really
 * throwing, so a changed base class fails here.
 */
#include "ksvlibrary/Crypto/XCodecError.hpp"
#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XConnectTimeout.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary;
using namespace std::chrono_literals;

// Builds the suffix the system-category errors append, taking the text from strerror at run time
// so it matches the platform's own wording.
std::string SystemSuffix(int number) {
    return " [error:" + std::to_string(number) + " - system:" + std::strerror(number) + "].";
}

// Each lambda builds a temporary exception and copies what() into a std::string before the
// temporary is destroyed.
TEST(KsvExceptions, TextsByClass) {
    struct Case {
        std::string name;
        std::function<std::string()> text;
        std::string expected;
    } const cases[] = {
        {"broken invariants", []() -> std::string { return XBrokenInvariantsError("m").what(); }, "m"},
        {"broken invariants, C string", []() -> std::string { return XBrokenInvariantsError(std::string("c").c_str()).what(); }, "c"},
        {"invalid operation", []() -> std::string { return XInvalidOperationError("m").what(); }, "Invalid operation: m"},
        {"codec, empty", []() -> std::string { return Crypto::XCodecError("").what(); }, "Codec error: "},
        {"invalid input", []() -> std::string { return IoHandler::XInvalidTestInputError("m").what(); }, "m"},
        {"input/output", []() -> std::string { return IoHandler::XInputOutputError("m").what(); }, "m"},
        {"name resolution", []() -> std::string { return Networking::XNameResolutionError("m").what(); }, "m"},
        {"json", []() -> std::string { return Serialization::XJsonError("m").what(); }, "m"},
        {"json with extra", []() -> std::string { return Serialization::XJsonError("m", "x").what(); }, "m. [Extra] x"},
        {"json with empty extra", []() -> std::string { return Serialization::XJsonError("m", "").what(); }, "m. [Extra] "},
        {"connect timeout", []() -> std::string { return Networking::XConnectTimeout(1500ms, "r").what(); },
         "A timeout occurred. Reason: Connection establishment timed out after 1500 ms. r"},
        {"send timeout, 0 ms", []() -> std::string { return Networking::XSendTimeout(0ms, "r").what(); },
         "A timeout occurred. Reason: Send operation timed out after 0 ms. r"},
        {"receive timeout", []() -> std::string { return Networking::XReceiveTimeout(250ms, "r").what(); },
         "A timeout occurred. Reason: Receive operation timed out after 250 ms. r"},
        {"negative duration", []() -> std::string { return Networking::XReceiveTimeout(-3ms, "").what(); },
         "A timeout occurred. Reason: Receive operation timed out after -3 ms. "},
        {"connect error", []() -> std::string { return Networking::XConnectError("h", "r").what(); }, "Connection to h failed. Reason: r"},
        {"connect error, errno 0", []() -> std::string { return Networking::XConnectError("h", "r", 0).what(); },
         "Connection to h failed. Reason: r"},
        {"connect error, refused", []() -> std::string { return Networking::XConnectError("h", "r", ECONNREFUSED).what(); },
         "Connection to h failed. Reason: r" + SystemSuffix(ECONNREFUSED)},
        {"send error", []() -> std::string { return Networking::XSendError("r").what(); }, "Send operation failed. r"},
        {"send error, errno 32", []() -> std::string { return Networking::XSendError("r", 32).what(); },
         "Send operation failed. r" + SystemSuffix(32)},
        {"receive error", []() -> std::string { return Networking::XReceiveError("r", EAGAIN).what(); },
         "Receive operation failed. r" + SystemSuffix(EAGAIN)},
    };
    // The row name rides on a failure, so a mismatch says which class and arguments broke.
    for (auto const& c : cases) {
        EXPECT_EQ(c.text(), c.expected) << c.name;
    }
}

TEST(KsvExceptions, NetworkErrorsKeepTheirCode) {
    // Built without a number, a send error keeps code 0, matching the missing suffix in the text
    // rows.
    EXPECT_EQ(Networking::XSendError("r").code().value(), 0);
    Networking::XSendError withNumber("r", 32);
    EXPECT_EQ(withNumber.code().value(), 32);
    // A bare number is placed in the system category.
    EXPECT_EQ(withNumber.code().category(), std::system_category());
    // The suffix names the category given, not always the system one.
    Networking::XNetworkError generic("m", std::make_error_code(std::errc::timed_out));
    // std::errc::timed_out carries ETIMEDOUT's number, so the suffix shows that number with
    // "generic" before strerror's text.
    EXPECT_EQ(std::string(generic.what()),
              "m [error:" + std::to_string(ETIMEDOUT) + " - generic:" + std::strerror(ETIMEDOUT) + "].");
}

// Throws a copy of error by its concrete type and reports whether a Base handler catches it; catch
// (...) turns a miss into false rather than an escaping exception.
template <typename Base, typename Thrown>
bool CaughtAs(Thrown const& error) {
    try {
        throw error;
    } catch (Base const&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(KsvExceptions, HandlersCatchTheirFamilies) {
    // The three timeouts share XTestTimeout, and the three network errors share XNetworkError.
    EXPECT_TRUE(CaughtAs<XTestTimeout>(Networking::XConnectTimeout(1ms, "")));
    EXPECT_TRUE(CaughtAs<XTestTimeout>(Networking::XSendTimeout(1ms, "")));
    EXPECT_TRUE(CaughtAs<XTestTimeout>(Networking::XReceiveTimeout(1ms, "")));
    EXPECT_TRUE(CaughtAs<Networking::XNetworkError>(Networking::XConnectError("h", "")));
    EXPECT_TRUE(CaughtAs<Networking::XNetworkError>(Networking::XSendError("")));
    EXPECT_TRUE(CaughtAs<Networking::XNetworkError>(Networking::XReceiveError("")));
    // Network errors are also std::system_error, so a handler for the standard class catches them
    // too.
    EXPECT_TRUE(CaughtAs<std::system_error>(Networking::XReceiveError("")));
    // The families do not overlap: a connect error is not a timeout, and a connect timeout is not
    // a network error.
    EXPECT_FALSE(CaughtAs<XTestTimeout>(Networking::XConnectError("h", "")));
    EXPECT_FALSE(CaughtAs<Networking::XNetworkError>(Networking::XConnectTimeout(1ms, "")));
    // Every class from here down, the network send error included, also reaches a
    // std::runtime_error handler.
    EXPECT_TRUE(CaughtAs<std::runtime_error>(XBrokenInvariantsError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(XInvalidOperationError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(IoHandler::XInvalidTestInputError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(IoHandler::XInputOutputError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(Networking::XNameResolutionError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(Serialization::XJsonError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(Crypto::XCodecError("")));
    EXPECT_TRUE(CaughtAs<std::runtime_error>(Networking::XSendError("")));
}

}  // namespace
