#pragma once

#include "ntp/INtpTestSessionFactory.hpp"
#include "ntp/NtpTestResultSerializer.hpp"
#include "ntp/NtpTestSession.hpp"

#include "ksvlibrary/KsvSession/TestSessionFactory.hpp"

namespace NTP {

// Every session gets its own serializer and its own output handler over standard output.
class NtpTestSessionFactory
    : public KsvLibrary::KsvSession::TestSessionFactory<NtpTestSessionFactory, INtpTestSessionFactory, NtpTestSession,
                                                        NtpTestResultSerializer> {
public:
    static constexpr KsvLibrary::KsvSession::TestSessionFactoryNames Names{"NtpTestSessionFactory", "NtpClientFactory"};

    using TestSessionFactory::TestSessionFactory;
};

}  // namespace NTP
