/*
 * Implements the byte-string helpers with standard algorithms over the C classification functions,
 * casting each byte to unsigned char first. Trimming rests on one view of the bytes to keep, and
 * the copy forms reuse the in-place code or that view.
 */
#include "ksvlibrary/StringUtilities/StringUtilities.hpp"

#include <algorithm>
#include <cctype>

namespace KsvLibrary::StringUtilities {

namespace {

// The C classification functions take the byte as unsigned char: a plain char above 127
// is negative, and passing it would be undefined.
bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The part from the first to the last byte that is not white space.
std::string_view TrimView(std::string_view text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    // Empty or all white space: return an empty view instead of searching backwards for a last
    // byte that is not there.
    if (first == text.end()) {
        return {};
    }
    // base() gives one past the last non-space byte: for "  ab " first is 2 and last is 4, so two
    // bytes are kept.
    auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
    return text.substr(static_cast<std::size_t>(first - text.begin()), static_cast<std::size_t>(last - first));
}

}  // namespace

void ToLowerInplace(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), Lower);
}

std::string ToLowerCopy(std::string_view text) {
    std::string copy(text);
    ToLowerInplace(copy);
    return copy;
}

void ToUpperInplace(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), Upper);
}

std::string ToUpperCopy(std::string_view text) {
    std::string copy(text);
    ToUpperInplace(copy);
    return copy;
}

void TrimInplace(std::string& text) {
    std::string_view kept = TrimView(text);
    if (kept.empty()) {
        text.clear();
        return;
    }
    // The view points into text, so the pointer difference gives the offset of the kept part.
    auto offset = static_cast<std::size_t>(kept.data() - text.data());
    // Erasing the tail first leaves offset valid for the front erase.
    text.erase(offset + kept.size());
    text.erase(0, offset);
}

std::string TrimCopy(std::string_view text) {
    return std::string(TrimView(text));
}

bool IsEmptyOrWhitespace(std::string_view text) {
    // An empty text counts as white space, as all_of over nothing is true.
    return std::all_of(text.begin(), text.end(), IsSpace);
}

bool IsValidHexString(std::string_view text) {
    // Empty text is refused.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsCaseInsensitiveEqual(std::string_view left, std::string_view right) {
    // The size check comes first, so std::equal never reads past right.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return Upper(a) == Upper(b); });
}

}  // namespace KsvLibrary::StringUtilities
