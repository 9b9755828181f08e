/*
 * Creates a test session and gives the caller ownership of it through the unique_ptr out
 * parameter.
 */
#pragma once

#include "transport/ITransportTestSession.hpp"

#include <memory>

namespace Transport {

class ITransportTestSessionFactory {
public:
    virtual ~ITransportTestSessionFactory() = default;
    virtual void Create(std::unique_ptr<ITransportTestSession>& out) const = 0;
};

}  // namespace Transport
