#pragma once

#include <stdexcept>
#include <string>

namespace KsvLibrary::Serialization {

// A JSON document could not be read, built or written. The form with an extra text carries
// the JSON library's own explanation after the wrapper's message.
class XJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    XJsonError(std::string const& message, std::string const& extra);
};

}  // namespace KsvLibrary::Serialization
