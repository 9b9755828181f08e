#pragma once

#include "transport/ReceivedData.hpp"
#include "transport/TransportTestType.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"

#include <cstdint>
#include <string>

namespace Transport {

// What one test measured. A phase that did not run keeps the invalid duration (not
// measured); a phase that ran, however short, holds a valid one, 0 ms included. Test a
// duration only through its truth test: the implicit conversion to a number would read a
// 0 ms measurement as false.
struct TransportTestResult {
    TransportTestType testType = TransportTestType::Tcp;
    std::string testId;       // filled only in the copy that is printed
    std::string hostName;     // as given to the connect phase
    std::string hostAddress;  // numeric text of the address used
    std::uint16_t port = 0;
    KsvLibrary::KsvDomain::Milliseconds nameLookupDuration;
    KsvLibrary::KsvDomain::Milliseconds connectDuration;
    KsvLibrary::KsvDomain::Milliseconds tlsHandshakeDuration;
    KsvLibrary::KsvDomain::Milliseconds sendDuration;
    KsvLibrary::KsvDomain::Milliseconds waitDuration;     // end of the send to the first byte
    KsvLibrary::KsvDomain::Milliseconds receiveDuration;  // first byte to the end of the receive
    ReceivedData receivedData;
    std::uint64_t sendSize = 0;
    std::uint64_t receiveSize = 0;
    std::string errorCode;
    std::string errorDetails;
};

}  // namespace Transport
