/*
 * Declares one place to obtain the logger factory and the timestamp provider factory, each handed
 * out as a shared pointer.
 */
#pragma once

#include "ksvlibrary/KsvLogger/ILoggerFactory.hpp"
#include "ksvlibrary/KsvLogger/ITimestampProviderFactory.hpp"

#include <memory>

namespace KsvLibrary::KsvLogger {

class ILoggerLibraryFactoryProvider {
public:
    virtual ~ILoggerLibraryFactoryProvider() = default;
    virtual std::shared_ptr<ILoggerFactory> GetLoggerFactory() = 0;
    virtual std::shared_ptr<ITimestampProviderFactory> GetTimestampProviderFactory() = 0;
};

}  // namespace KsvLibrary::KsvLogger
