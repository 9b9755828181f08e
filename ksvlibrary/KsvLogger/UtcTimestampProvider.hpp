#pragma once

#include "ksvlibrary/KsvLogger/ITimestampProvider.hpp"

namespace KsvLibrary::KsvLogger {

// The system clock in UTC as "YYYY-MM-DD HH:MM:SS.mmm" (always 23 characters).
class UtcTimestampProvider : public ITimestampProvider {
public:
    std::string GetNow() const override;
};

}  // namespace KsvLibrary::KsvLogger
