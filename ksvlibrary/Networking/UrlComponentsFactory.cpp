/*
 * Splits a URL text into UrlComponentValues by cutting pieces off in a fixed order: scheme,
 * fragment, query, path and user information, leaving host and port last. Validating each piece is
 * left to the UrlComponents constructor. Each cut refuses a piece with nothing before it, so the
 * remaining text is never empty when the host is read.
 */
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"

#include "ksvlibrary/Networking/UrlText.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <algorithm>

namespace KsvLibrary::Networking {

namespace {

constexpr char StartsWithQueryOrFragment[] = "Url starts with query or fragment. No hostname present.";

// Cuts `rest` at the first `separator`; what follows it goes to `part`.
void SplitOff(std::string& rest, char separator, std::string& part) {
    // With rest "h?a" and separator '?', rest becomes "h" and part "a"; a text starting with the
    // separator, such as "?a", has no host and is refused.
    std::size_t found = rest.find(separator);
    if (found == std::string::npos) {
        return;
    }
    if (found == 0) {
        throw XBrokenInvariantsError(StartsWithQueryOrFragment);
    }
    part = rest.substr(found + 1);
    rest.erase(found);
}

}  // namespace

void UrlComponentsFactory::Create(std::string const& url, std::unique_ptr<UrlComponents>& out) {
    if (url.empty()) {
        throw XBrokenInvariantsError("URL string is empty.");
    }
    if (url.size() > MaxUrlLength) {
        throw XBrokenInvariantsError("URL string exceeds default maximum length of " + std::to_string(MaxUrlLength) +
                                     " characters.");
    }
    UrlComponentValues values;
    std::string rest = url;

    std::size_t const separator = url.find("://");
    if (separator != std::string::npos) {
        values.scheme = url.substr(0, separator);
        if (separator + 3 >= url.size()) {
            throw XBrokenInvariantsError("No hostname. Invalid URL: " + UrlText::MaskPasswords(url));
        }
        rest = url.substr(separator + 3);
    }

    // The fragment is cut before the query, so "h?a#b?c" gives fragment "b?c" and query "a".
    SplitOff(rest, '#', values.fragment);
    SplitOff(rest, '?', values.query);

    std::size_t const slash = rest.find('/');
    if (slash != std::string::npos) {
        if (slash == 0) {
            throw XBrokenInvariantsError("Host and port string is empty.");
        }
        // The path keeps its leading "/", and an "@" or ":" after the first "/" no longer counts
        // toward user information or port.
        values.absolutePath = rest.substr(slash);
        rest.erase(slash);
    }

    // The last "@" ends the user information and its first ":" ends the username: "a:b@c@host"
    // gives username "a", password "b@c" and host "host".
    std::size_t const at = rest.rfind('@');
    if (at != std::string::npos) {
        if (at == 0) {
            throw XBrokenInvariantsError("Url contains empty userinfo details. No username present.");
        }
        std::string const userInfo = rest.substr(0, at);
        std::size_t const colon = userInfo.find(':');
        values.username = userInfo.substr(0, colon);
        if (colon != std::string::npos) {
            values.password = userInfo.substr(colon + 1);
        }
        if (at + 1 == rest.size()) {
            throw XBrokenInvariantsError("Url ends after userinfo details. No hostname present.");
        }
        rest.erase(0, at + 1);
    }

    if (rest.front() == '[') {
        std::size_t const close = rest.find(']');
        if (close == std::string::npos) {
            throw XBrokenInvariantsError(
                "Ipv6 hostname must be enclosed within square-brackets([<host>]). Invalid url provided:" + rest);
        }
        // Only ":" may follow "]"; "[::1]:8080" gives port "8080", and "[::1]:" gives no port.
        if (close + 1 < rest.size() && rest[close + 1] != ':') {
            throw XBrokenInvariantsError("Bracketed IPv6 hostname can only be followed by port. Invalid url provided:" + rest);
        }
        values.host = rest.substr(0, close + 1);
        if (close + 2 < rest.size()) {
            values.port = rest.substr(close + 2);
        }
    } else if (std::count(rest.begin(), rest.end(), ':') < 2) {
        std::size_t const colon = rest.find(':');
        values.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            values.port = rest.substr(colon + 1);
        }
    } else {
        // Two or more colons without brackets: an IPv6 literal, and no port.
        values.host = rest;
    }

    // If the constructor refuses the values, make_unique throws before the assignment and out
    // keeps its previous value.
    out = std::make_unique<UrlComponents>(values);
}

}  // namespace KsvLibrary::Networking
