#pragma once

#include <string>

namespace KsvLibrary::Networking {

// The eight texts of a URL as split, before validation.
struct UrlComponentValues {
    std::string scheme;
    std::string host;
    std::string port;
    std::string absolutePath;
    std::string username;
    std::string password;
    std::string query;
    std::string fragment;

    bool operator==(UrlComponentValues const&) const = default;
};

}  // namespace KsvLibrary::Networking
