#pragma once

#include "ksvlibrary/IoHandler/IIoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/ILoggerLibraryFactoryProvider.hpp"

namespace KsvLibrary::KsvLogger {

// Needs the input/output provider only while it is made: the logger factory keeps the
// stream output handler factory itself.
class LoggerLibraryFactoryProvider : public ILoggerLibraryFactoryProvider {
public:
    explicit LoggerLibraryFactoryProvider(
        std::shared_ptr<IoHandler::IIoHandlerLibraryFactoryProvider> ioHandlerLibraryFactoryProvider);

    std::shared_ptr<ILoggerFactory> GetLoggerFactory() override;
    std::shared_ptr<ITimestampProviderFactory> GetTimestampProviderFactory() override;

private:
    std::shared_ptr<ILoggerFactory> loggerFactory_;
    std::shared_ptr<ITimestampProviderFactory> timestampProviderFactory_;
};

}  // namespace KsvLibrary::KsvLogger
