#pragma once

#include <string>
#include <string_view>

// Small byte-string helpers. Character classes are those of the C library in the "C"
// locale; bytes 128 to 255 belong to none of them and are left as they are.
namespace KsvLibrary::StringUtilities {

void ToLowerInplace(std::string& text);
std::string ToLowerCopy(std::string_view text);
void ToUpperInplace(std::string& text);
std::string ToUpperCopy(std::string_view text);

void TrimInplace(std::string& text);
std::string TrimCopy(std::string_view text);

bool IsEmptyOrWhitespace(std::string_view text);
bool IsValidHexString(std::string_view text);
bool IsCaseInsensitiveEqual(std::string_view left, std::string_view right);

}  // namespace KsvLibrary::StringUtilities
