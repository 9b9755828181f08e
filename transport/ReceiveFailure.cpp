/*
 * Records a receive failure as the result's error code and details and returns a client error
 * text; DropReceivedData wraps an ENOMEM error naming the recorded size.
 */
#include "transport/ReceiveFailure.hpp"

#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"

#include <cerrno>

namespace Transport {

std::string RecordReceiveFailure(TransportTestResult& result, KsvLibrary::Networking::XReceiveError const& error) {
    result.errorCode = KsvLibrary::KsvDomain::DataKeys::CommonTestErrors::RecvFailure;
    result.errorDetails = error.what();
    return std::string("Failed to receive data: ") + error.what();
}

std::string DropReceivedData(TransportTestResult& result) {
    // Cleared first, so the memory is given back before the message is built; receiveSize is
    // untouched.
    result.receivedData.clear();
    return RecordReceiveFailure(result, KsvLibrary::Networking::XReceiveError(
                                            "Out of memory after " + std::to_string(result.receiveSize) +
                                                " bytes had arrived; the received data was dropped.",
                                            ENOMEM));
}

}  // namespace Transport
