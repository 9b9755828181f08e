#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/UrlComponentValues.hpp"

#include <cstdint>
#include <string>

namespace KsvLibrary::Networking {

// A validated, normalized URL: valid by construction however it was made. The host is kept
// without brackets; the normalized host and the canonical url put them back for IPv6.
class UrlComponents {
public:
    explicit UrlComponents(UrlComponentValues const& values);
    UrlComponents(std::string const& scheme, std::string const& host, std::string const& port,
                  std::string const& absolutePath);
    UrlComponents(std::string const& scheme, std::string const& host, std::string const& port);
    explicit UrlComponents(std::string const& host);

    UrlComponentValues const& GetComponentValues() const;
    std::string const& GetScheme() const;
    std::string const& GetHost() const;
    std::string const& GetPortAsString() const;
    std::string const& GetAbsolutePath() const;
    std::string const& GetUsername() const;
    std::string const& GetPassword() const;
    std::string const& GetQuery() const;
    std::string const& GetFragment() const;
    std::string const& GetNormalizedHost() const;
    std::string const& GetUrl() const;
    std::uint16_t GetPortAsNumber() const;
    AddressFamilyEnum GetAddressFamily() const;

    bool operator==(UrlComponents const& other) const;
    bool operator!=(UrlComponents const& other) const;

private:
    UrlComponentValues values_;
    std::uint16_t portNumber_ = 0;
    AddressFamilyEnum addressFamily_ = AddressFamilyEnum::Any;
    std::string normalizedHost_;
    std::string url_;
};

// Refuses an empty port text and anything that is not a port number from 1 to 65535.
void EnsureValidPortNumber(std::string const& port);

}  // namespace KsvLibrary::Networking
