/*
 * Interface that makes a test session, handing it back through its out parameter.
 */
#pragma once

#include "ntp/INtpTestSession.hpp"

#include <memory>

namespace NTP {

class INtpTestSessionFactory {
public:
    virtual ~INtpTestSessionFactory() = default;
    virtual void Create(std::unique_ptr<INtpTestSession>& out) const = 0;
};

}  // namespace NTP
