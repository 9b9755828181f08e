#pragma once

#include "ksvlibrary/Networking/NetworkingDeleterOf.hpp"

#include <memory>

namespace KsvLibrary::Networking {

// Owns one list returned by getaddrinfo and points at one of its nodes (null past the end).
class AddressInfoList {
public:
    using List = std::unique_ptr<addrinfo, NetworkingDeleterOf<addrinfo>>;

    explicit AddressInfoList(List list);
    AddressInfoList(AddressInfoList&&) noexcept = default;
    AddressInfoList& operator=(AddressInfoList&&) noexcept = default;
    AddressInfoList(AddressInfoList const&) = delete;
    AddressInfoList& operator=(AddressInfoList const&) = delete;

    addrinfo const* GetCurrentNode() const;
    addrinfo const* Next();
    void ResetCurrentNode();

private:
    List list_;
    addrinfo* current_;
};

}  // namespace KsvLibrary::Networking
