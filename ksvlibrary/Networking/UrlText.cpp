#include "ksvlibrary/Networking/UrlText.hpp"

namespace KsvLibrary::Networking::UrlText {

std::string MaskPasswords(std::string_view text) {
    // Each stretch between "/", "?" and "#" is read the way the URL splitter reads the
    // authority: user information up to its last "@", the password after its first ":".
    std::string masked;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find_first_of("/?#", start);
        std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t at = segment.rfind('@');
        std::size_t colon = segment.find(':');
        if (at != std::string_view::npos && colon < at) {
            masked.append(segment.substr(0, colon + 1));
            masked += "***";
            masked.append(segment.substr(at));
        } else {
            masked.append(segment);
        }
        if (end == std::string_view::npos) {
            return masked;
        }
        masked += text[end];
        start = end + 1;
    }
}

}  // namespace KsvLibrary::Networking::UrlText
