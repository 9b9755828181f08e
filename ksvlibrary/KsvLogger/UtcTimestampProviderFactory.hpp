/*
 * Declares the factory whose providers stamp log lines with UTC time to the millisecond.
 */
#pragma once

#include "ksvlibrary/KsvLogger/ITimestampProviderFactory.hpp"

namespace KsvLibrary::KsvLogger {

class UtcTimestampProviderFactory : public ITimestampProviderFactory {
public:
    void Create(std::shared_ptr<ITimestampProvider>& out) override;
};

}  // namespace KsvLibrary::KsvLogger
