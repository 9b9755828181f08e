/*
 * Declares the logger factory, which keeps its stream output handler factory and timestamp
 * provider factory for its whole life; each Create call makes a fresh handler and provider from
 * them.
 */
#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandlerFactory.hpp"
#include "ksvlibrary/KsvLogger/ILoggerFactory.hpp"
#include "ksvlibrary/KsvLogger/ITimestampProviderFactory.hpp"

namespace KsvLibrary::KsvLogger {

// Makes loggers that write to standard error.
class LoggerFactory : public ILoggerFactory {
public:
    LoggerFactory(std::shared_ptr<IoHandler::IStreamOutputHandlerFactory> streamOutputHandlerFactory,
                  std::shared_ptr<ITimestampProviderFactory> timestampProviderFactory);

    void Create(std::shared_ptr<ILogger>& out) override;

private:
    // Asked on every Create for a handler over standard error.
    std::shared_ptr<IoHandler::IStreamOutputHandlerFactory> streamOutputHandlerFactory_;
    std::shared_ptr<ITimestampProviderFactory> timestampProviderFactory_;
};

}  // namespace KsvLibrary::KsvLogger
