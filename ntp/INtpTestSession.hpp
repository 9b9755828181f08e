#pragma once

namespace NTP {

class INtpTestSession {
public:
    virtual ~INtpTestSession() = default;
    // Runs one test; 0 when it ran (measured failures included), 1 when it could not.
    virtual int ExecuteTest(int argc, char const* const* argv) = 0;
};

}  // namespace NTP
