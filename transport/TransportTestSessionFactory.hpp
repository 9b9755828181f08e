/*
 * Ties the session factory to the generic `TestSessionFactory` template through CRTP, naming
 * itself, its interface, the session type it makes and that session's serializer type.
 */
#pragma once

#include "transport/ITransportTestSessionFactory.hpp"
#include "transport/TransportTestResultSerializer.hpp"
#include "transport/TransportTestSession.hpp"

#include "ksvlibrary/KsvSession/TestSessionFactory.hpp"

namespace Transport {

// The one place that wires a session to standard output.
class TransportTestSessionFactory
    : public KsvLibrary::KsvSession::TestSessionFactory<TransportTestSessionFactory, ITransportTestSessionFactory,
                                                        TransportTestSession, TransportTestResultSerializer> {
public:
    // These texts match the class name and the client factory's name used in the null-check
    // messages of this factory's constructor.
    static constexpr KsvLibrary::KsvSession::TestSessionFactoryNames Names{"TransportTestSessionFactory",
                                                                           "transportClientFactory"};

    using TestSessionFactory::TestSessionFactory;
};

}  // namespace Transport
