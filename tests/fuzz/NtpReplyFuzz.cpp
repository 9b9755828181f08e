// The NTP exchange's handling of a server's reply: whatever datagram comes back from the server
// asked (first byte: whether it echoes the request's transmit timestamp as its originate
// timestamp, so that it is taken rather than skipped), over loopback in process.
#include "FuzzSupport.hpp"
#include "ntp/NtpResponder.hpp"
#include "ntp/PocoNtpProvider.hpp"
#include "ntp/RecordingLogger.hpp"

#include <algorithm>
#include <mutex>

namespace {

std::mutex reply_lock;
ntptest::Bytes reply;
bool echo_originate = false;

std::vector<ntptest::Datagram> answer(const ntptest::Bytes& request, std::uint64_t) {
    std::lock_guard<std::mutex> hold(reply_lock);
    ntptest::Datagram datagram{reply, ntptest::Source::Server};
    if (echo_originate && datagram.bytes.size() >= 32 && request.size() >= 48) {
        std::copy(request.begin() + 40, request.begin() + 48, datagram.bytes.begin() + 24);
    }
    return {datagram};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ntptest::NtpResponder responder(answer);
    if (size == 0) return 0;
    {
        std::lock_guard<std::mutex> hold(reply_lock);
        echo_originate = (data[0] & 1) != 0;
        reply.assign(data + 1, data + size);
    }
    auto logger = std::make_shared<ntptest::RecordingLogger>();
    NTP::PocoNtpProvider provider(logger);
    // A reply that is skipped (another originate, or too short to be a reply) costs the whole
    // budget: keep it short.
    bool const taken = echo_originate && size - 1 >= 48;
    provider.Query(responder.Address(), responder.Port(), std::chrono::milliseconds(taken ? 200 : 5),
                   KsvLibrary::Networking::AddressFamilyEnum::IPv4);
    return 0;
}
