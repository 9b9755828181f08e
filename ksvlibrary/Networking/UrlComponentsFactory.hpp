#pragma once

#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

#include <cstddef>

namespace KsvLibrary::Networking {

// Splits a URL text into its components: scheme "://" [user [":" password] "@"] host
// [":" port] [path] ["?" query] ["#" fragment], the host possibly a bracketed IPv6 literal.
class UrlComponentsFactory : public IUrlComponentsFactory {
public:
    static constexpr std::size_t MaxUrlLength = 65536;

    void Create(std::string const& url, std::unique_ptr<UrlComponents>& out) override;
};

}  // namespace KsvLibrary::Networking
