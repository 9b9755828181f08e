/*
 * Declares a factory that hands a new logger back through its out parameter.
 */
#pragma once

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace KsvLibrary::KsvLogger {

class ILoggerFactory {
public:
    virtual ~ILoggerFactory() = default;
    virtual void Create(std::shared_ptr<ILogger>& out) = 0;
};

}  // namespace KsvLibrary::KsvLogger
