#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

namespace KsvLibrary::IoHandler {

// Turns one kind of input into option value texts keyed by short flag. An option that is
// required in this kind of input but missing comes back with an empty text.
class IInputParserAdapter {
public:
    virtual ~IInputParserAdapter() = default;
    virtual std::unordered_map<char, std::string> Parse(
        int argc, char const* const* argv, std::vector<std::unique_ptr<IKsvCommandOption>> const& options) = 0;
};

}  // namespace KsvLibrary::IoHandler
