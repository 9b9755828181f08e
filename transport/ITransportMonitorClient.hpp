#pragma once

#include "transport/TransportTestResult.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"

#include <string>
#include <vector>

namespace Transport {

class ITransportMonitorClient {
public:
    virtual ~ITransportMonitorClient() = default;
    // Name lookup, connect and TLS handshake; returns the time they took together.
    virtual KsvLibrary::KsvDomain::Milliseconds Connect(std::string const& host, unsigned short port,
                                                        KsvLibrary::Networking::AddressFamilyEnum addressFamily,
                                                        KsvLibrary::KsvDomain::Milliseconds const& timeout) = 0;
    virtual void SendReceiveData(std::vector<unsigned char> const& data, unsigned long downloadLimit,
                                 KsvLibrary::KsvDomain::Milliseconds const& timeout) = 0;
    virtual TransportTestResult const& GetResults() const = 0;
    // The record, moved out for the document once the test is over: the received data, which
    // can be large, is then never held twice.
    virtual TransportTestResult TakeResults() = 0;
};

}  // namespace Transport
