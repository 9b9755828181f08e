#pragma once

#include <stdexcept>

namespace KsvLibrary {

// A program's own declarations or wiring are wrong (a null collaborator, a bad option
// table, an out-of-range value made by the caller). Met while the program sets itself up.
class XBrokenInvariantsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KsvLibrary
