/*
 * Reads numbers from option texts through one template that maps the exceptions of the standard
 * string conversions onto ReadResult. On top of the signed reading it builds the non-negativity
 * test that the validators share.
 */
#include "ksvlibrary/IoHandler/NumberText.hpp"

#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"

#include <stdexcept>

namespace KsvLibrary::IoHandler::NumberText {

namespace {

template <typename T, typename Convert>
ReadResult Read(std::string const& text, T& out, Convert convert) {
    try {
        // If convert throws, the assignment never runs, which is how `out` stays unchanged on
        // failure.
        out = convert(text);
    } catch (std::invalid_argument const&) {
        return ReadResult::NotANumber;
    } catch (std::out_of_range const&) {
        return ReadResult::OutOfRange;
    }
    return ReadResult::Ok;
}

}  // namespace

ReadResult ReadSigned(std::string const& text, long long& out) {
    return Read(text, out, [](std::string const& t) { return std::stoll(t); });
}

ReadResult ReadUnsigned(std::string const& text, unsigned long long& out) {
    return Read(text, out, [](std::string const& t) { return std::stoull(t); });
}

ReadResult ReadDouble(std::string const& text, double& out) {
    return Read(text, out, [](std::string const& t) { return std::stod(t); });
}

bool IsNonNegative(std::string const& text, std::string const& notANumberTail, std::string const& outOfRangeTail) {
    long long number = 0;
    switch (ReadSigned(text, number)) {
    case ReadResult::NotANumber:
        // The message is "stoll" followed by the caller's tail. For example, "abc" with
        // TimeoutValidator's tail gives "stoll. Invalid timeout: abc. Timeout must be a
        // non-negative number (>=0)."
        throw XInvalidTestInputError("stoll" + notANumberTail);
    case ReadResult::OutOfRange:
        throw XInvalidTestInputError("stoll" + outOfRangeTail);
    case ReadResult::Ok:
        break;
    }
    // "-5" reads as -5 and gives false, a refusal rather than an exception; "  7x" reads as 7 and
    // gives true.
    return number >= 0;
}

}  // namespace KsvLibrary::IoHandler::NumberText
