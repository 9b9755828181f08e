#pragma once

namespace Transport {

class ITransportTestSession {
public:
    virtual ~ITransportTestSession() = default;
    // Runs the whole test for the process arguments; 0 or 1.
    virtual int ExecuteTest(int argc, char const* const* argv) = 0;
};

}  // namespace Transport
