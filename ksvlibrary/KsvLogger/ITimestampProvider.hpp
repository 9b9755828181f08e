#pragma once

#include <string>

namespace KsvLibrary::KsvLogger {

// The time text at the head of every log line.
class ITimestampProvider {
public:
    virtual ~ITimestampProvider() = default;
    virtual std::string GetNow() const = 0;
};

}  // namespace KsvLibrary::KsvLogger
