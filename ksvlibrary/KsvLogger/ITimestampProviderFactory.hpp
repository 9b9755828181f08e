/*
 * Declares a factory that fills its out parameter with a timestamp provider for log lines.
 */
#pragma once

#include "ksvlibrary/KsvLogger/ITimestampProvider.hpp"

#include <memory>

namespace KsvLibrary::KsvLogger {

class ITimestampProviderFactory {
public:
    virtual ~ITimestampProviderFactory() = default;
    virtual void Create(std::shared_ptr<ITimestampProvider>& out) = 0;
};

}  // namespace KsvLibrary::KsvLogger
