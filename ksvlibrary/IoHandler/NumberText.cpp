#include "ksvlibrary/IoHandler/NumberText.hpp"

#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/StringUtilities/StringUtilities.hpp"

#include <stdexcept>
#include <string_view>

namespace KsvLibrary::IoHandler::NumberText {

namespace {

template <typename T, typename Convert>
ReadResult Read(std::string const& text, T& out, bool whole, Convert convert) {
    T value{};
    std::size_t used = 0;
    try {
        value = convert(text, &used);
    } catch (std::invalid_argument const&) {
        return ReadResult::NotANumber;
    } catch (std::out_of_range const&) {
        return ReadResult::OutOfRange;
    }
    if (whole && !StringUtilities::IsEmptyOrWhitespace(std::string_view(text).substr(used))) {
        return ReadResult::NotANumber;
    }
    out = value;
    return ReadResult::Ok;
}

}  // namespace

ReadResult ReadSigned(std::string const& text, long long& out, bool whole) {
    return Read(text, out, whole, [](std::string const& t, std::size_t* used) { return std::stoll(t, used); });
}

ReadResult ReadUnsigned(std::string const& text, unsigned long long& out, bool whole) {
    if (whole) {
        std::string const trimmed = StringUtilities::TrimCopy(text);
        if (!trimmed.empty() && trimmed.front() == '-') {
            return ReadResult::OutOfRange;
        }
    }
    return Read(text, out, whole, [](std::string const& t, std::size_t* used) { return std::stoull(t, used); });
}

ReadResult ReadDouble(std::string const& text, double& out, bool whole) {
    return Read(text, out, whole, [](std::string const& t, std::size_t* used) { return std::stod(t, used); });
}

bool IsNonNegative(std::string const& text, std::string const& notANumberTail, std::string const& outOfRangeTail) {
    long long number = 0;
    switch (ReadSigned(text, number, false)) {
    case ReadResult::NotANumber:
        throw XInvalidTestInputError("stoll" + notANumberTail);
    case ReadResult::OutOfRange:
        throw XInvalidTestInputError("stoll" + outOfRangeTail);
    case ReadResult::Ok:
        break;
    }
    return number >= 0;
}

}  // namespace KsvLibrary::IoHandler::NumberText
