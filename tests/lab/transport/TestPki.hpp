#pragma once

// Certificates made by the test itself: one certificate authority and the server
// certificates it (or a stranger authority) issues, written as PEM files into a private
// directory that goes away with the object. Nothing is read from the system's trust store.

#include <string>
#include <vector>

namespace hvtest {

struct ServerCertificate {
    std::string certFile;
    std::string keyFile;
};

struct CertificateSpec {
    std::string commonName = "peer.test";
    std::vector<std::string> dnsNames = {"peer.test"};
    std::vector<std::string> ipAddresses;
    long notBeforeDays = -1;  // validity, in days from now
    long notAfterDays = 30;
    bool byStranger = false;  // issued by an authority the client does not trust
};

class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(TestPki const&) = delete;
    TestPki& operator=(TestPki const&) = delete;

    std::string const& dir() const { return dir_; }
    // The trusted authority's certificate, for the client's CA file.
    std::string const& caFile() const { return caFile_; }

    ServerCertificate Issue(std::string const& name, CertificateSpec const& spec);

private:
    struct Authority;
    std::string dir_;
    std::string caFile_;
    Authority* trusted_ = nullptr;
    Authority* stranger_ = nullptr;
};

}  // namespace hvtest
