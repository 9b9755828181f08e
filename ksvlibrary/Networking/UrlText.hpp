#pragma once

#include <string>
#include <string_view>

namespace KsvLibrary::Networking::UrlText {

// `text` with the password of every user information ("user:password@") replaced by "***".
// URL texts are echoed in error messages, which the programs log: a password must never
// reach a log in the clear.
std::string MaskPasswords(std::string_view text);

}  // namespace KsvLibrary::Networking::UrlText
