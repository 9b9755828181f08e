#pragma once

#include <string>

namespace KsvLibrary::IoHandler {

// Accepts a non-negative byte count, or the marker "<Bytes.Invalid>" unread.
class MaxDownloadsBytesValidator {
public:
    bool operator()(std::string const& value) const;
};

}  // namespace KsvLibrary::IoHandler
