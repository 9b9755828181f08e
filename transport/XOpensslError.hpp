#pragma once

#include <stdexcept>
#include <string>

namespace Transport {

// A failed call of the TLS library: the message followed by the oldest code of the
// thread's error queue, which this takes off the queue.
class XOpensslError : public std::runtime_error {
public:
    explicit XOpensslError(std::string const& message);

    static std::string GetOpensslError();
};

}  // namespace Transport
