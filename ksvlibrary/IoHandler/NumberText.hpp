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

// The number ends at the first character that does not belong to it and the rest is ignored
// ("30s" reads as 30); an unsigned reading takes a minus sign as std::stoull does, wrapping
// around. `out` is changed only on success.
ReadResult ReadSigned(std::string const& text, long long& out);
ReadResult ReadUnsigned(std::string const& text, unsigned long long& out);
ReadResult ReadDouble(std::string const& text, double& out);

// For validators: whether the leading number of `text` is at least 0. Text without a number,
// or with one outside the 64-bit range, is the user's error (XInvalidTestInputError with
// "stoll" followed by the given tail).
bool IsNonNegative(std::string const& text, std::string const& notANumberTail, std::string const& outOfRangeTail);

}  // namespace KsvLibrary::IoHandler::NumberText
