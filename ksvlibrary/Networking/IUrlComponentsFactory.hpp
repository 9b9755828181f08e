/*
 * Interface that parses a URL string into UrlComponents and hands them back through a
 * unique-pointer out-parameter.
 */
#pragma once

#include "ksvlibrary/Networking/UrlComponents.hpp"

#include <memory>

namespace KsvLibrary::Networking {

class IUrlComponentsFactory {
public:
    virtual ~IUrlComponentsFactory() = default;
    virtual void Create(std::string const& url, std::unique_ptr<UrlComponents>& out) = 0;
};

}  // namespace KsvLibrary::Networking
