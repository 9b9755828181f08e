#pragma once

// A network namespace of its own for one test: a fresh named namespace with only the
// loopback interface up. The calling thread (the test's main thread, before it starts any
// peer thread or child) enters it; threads and children started later inherit it, and
// hvtest::Sandbox runs reach it with use_netns(name()). Nothing in it can reach anything
// outside.
//
//   hvtest::LoopbackNamespace net;          // GTEST_SKIP first when !available()
//   hvtest::TcpPeer echo(hvtest::EchoOnce);  // listens on 127.0.0.1 inside it

#include <string>

namespace hvtest {

class LoopbackNamespace {
public:
    LoopbackNamespace();
    ~LoopbackNamespace();
    LoopbackNamespace(LoopbackNamespace const&) = delete;
    LoopbackNamespace& operator=(LoopbackNamespace const&) = delete;

    // Root, namespaces and ip are there.
    static bool available();

    std::string const& name() const { return name_; }

private:
    std::string name_;
    int original_ = -1;
};

}  // namespace hvtest
