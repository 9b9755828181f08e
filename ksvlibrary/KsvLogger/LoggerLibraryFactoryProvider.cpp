/*
 * Wires the logger library once: the constructor makes a UTC timestamp provider factory and a
 * logger factory that shares it, and the getters hand out those same two objects on every call.
 */
#include "ksvlibrary/KsvLogger/LoggerLibraryFactoryProvider.hpp"

#include "ksvlibrary/KsvLogger/LoggerFactory.hpp"
#include "ksvlibrary/KsvLogger/UtcTimestampProviderFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::KsvLogger {

LoggerLibraryFactoryProvider::LoggerLibraryFactoryProvider(
    std::shared_ptr<IoHandler::IIoHandlerLibraryFactoryProvider> ioHandlerLibraryFactoryProvider)
    : timestampProviderFactory_(std::make_shared<UtcTimestampProviderFactory>()) {
    if (!ioHandlerLibraryFactoryProvider) {
        throw XBrokenInvariantsError("ioHandlerLibraryFactoryProvider cannot be null");
    }
    loggerFactory_ = std::make_shared<LoggerFactory>(ioHandlerLibraryFactoryProvider->GetStreamOutputHandlerFactory(),
                                                     timestampProviderFactory_);
}

// Returns the same instance each time, so every caller makes its loggers from one factory.
std::shared_ptr<ILoggerFactory> LoggerLibraryFactoryProvider::GetLoggerFactory() {
    return loggerFactory_;
}

std::shared_ptr<ITimestampProviderFactory> LoggerLibraryFactoryProvider::GetTimestampProviderFactory() {
    return timestampProviderFactory_;
}

}  // namespace KsvLibrary::KsvLogger
