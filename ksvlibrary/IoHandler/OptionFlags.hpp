#pragma once

#include <string>
#include <unordered_set>

// Helpers for the one-character flags that key options everywhere.
namespace KsvLibrary::IoHandler::OptionFlags {

// An ASCII letter or digit: the only characters a short flag may be.
bool IsValidShortFlag(char flag);

// The flags of a set, one character each and without separators, in ascending order so
// that messages and help texts do not depend on the set's internal order.
std::string Sorted(std::unordered_set<char> const& flags);

}  // namespace KsvLibrary::IoHandler::OptionFlags
