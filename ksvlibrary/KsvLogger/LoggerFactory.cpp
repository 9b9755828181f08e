/*
 * Builds loggers from two injected factories: each Create asks the stream factory for a handler
 * over standard error and the timestamp factory for a clock, then joins the two in a new Logger.
 */
#include "ksvlibrary/KsvLogger/LoggerFactory.hpp"

#include "ksvlibrary/KsvLogger/Logger.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <iostream>

namespace KsvLibrary::KsvLogger {

LoggerFactory::LoggerFactory(std::shared_ptr<IoHandler::IStreamOutputHandlerFactory> streamOutputHandlerFactory,
                             std::shared_ptr<ITimestampProviderFactory> timestampProviderFactory)
    : streamOutputHandlerFactory_(std::move(streamOutputHandlerFactory)),
      timestampProviderFactory_(std::move(timestampProviderFactory)) {
    // Both checks run at construction, so Create can call through the factories without testing
    // them for null.
    if (!streamOutputHandlerFactory_) {
        throw XBrokenInvariantsError("streamOutputHandlerFactory cannot be null");
    }
    if (!timestampProviderFactory_) {
        throw XBrokenInvariantsError("timestampProviderFactory cannot be null");
    }
}

void LoggerFactory::Create(std::shared_ptr<ILogger>& out) {
    std::shared_ptr<IoHandler::IStreamOutputHandler> outputHandler;
    streamOutputHandlerFactory_->Create(&std::cerr, outputHandler);
    std::shared_ptr<ITimestampProvider> timestampProvider;
    timestampProviderFactory_->Create(timestampProvider);
    // A null handler or provider from either factory makes the Logger constructor throw
    // XBrokenInvariantsError.
    out = std::make_shared<Logger>(std::move(outputHandler), std::move(timestampProvider));
}

}  // namespace KsvLibrary::KsvLogger
