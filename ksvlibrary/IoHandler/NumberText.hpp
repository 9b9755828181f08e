#pragma once

#include <string>

// Numbers read from option value texts, in base 10, the way std::stoll, std::stoull and
// std::stod read them: leading white space and a sign are accepted.
namespace KsvLibrary::IoHandler::NumberText {

enum class ReadResult {
    Ok,
    NotANumber,
    OutOfRange,
};

// With `whole` false the number ends at the first character that does not belong to it and
// the rest is ignored ("12abc" reads as 12). With `whole` true only white space may follow
// it, and an unsigned reading refuses a minus sign (out of range) instead of wrapping.
// `out` is changed only on success.
ReadResult ReadSigned(std::string const& text, long long& out, bool whole);
ReadResult ReadUnsigned(std::string const& text, unsigned long long& out, bool whole);
ReadResult ReadDouble(std::string const& text, double& out, bool whole);

// For validators: whether the leading number of `text` is at least 0. Text without a number,
// or with one outside the 64-bit range, is the user's error (XInvalidTestInputError with
// "stoll" followed by the given tail).
bool IsNonNegative(std::string const& text, std::string const& notANumberTail, std::string const& outOfRangeTail);

}  // namespace KsvLibrary::IoHandler::NumberText
