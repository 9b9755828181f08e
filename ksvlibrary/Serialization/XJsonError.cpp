/*
 * Joins message and extra into the exception text as "<message>. [Extra] <extra>".
 */
#include "ksvlibrary/Serialization/XJsonError.hpp"

namespace KsvLibrary::Serialization {

XJsonError::XJsonError(std::string const& message, std::string const& extra)
    : std::runtime_error(message + ". [Extra] " + extra) {}

}  // namespace KsvLibrary::Serialization
