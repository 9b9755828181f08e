/*
 * Validates the texts of a URL and computes everything derived from them once, in the constructor:
 * the normalized host, the port number, the address family and the canonical URL text. The getters
 * only return stored results. The constructor first checks the raw scheme and host, and the rule
 * that a password needs a username. It then strips the brackets of an IPv6 host, drops leading
 * zeros from the port and makes a non-empty path start with "/". NormalizePort also backs
 * EnsureValidPortNumber, which differs only in refusing an empty port text.
 */
#include "ksvlibrary/Networking/UrlComponents.hpp"

#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/Networking/UrlText.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace KsvLibrary::Networking {

namespace {

constexpr char PortRange[] = "UrlComponents: Port must be a number between 1 and 65'535. ";

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The port text without leading zeros and its number; an empty text is no port (0).
std::pair<std::string, std::uint16_t> NormalizePort(std::string const& port) {
    if (port.empty()) {
        return {"", 0};
    }
    // A sign, a space or any other non-digit is refused before parsing, so std::stoul can fail
    // only when a long run of digits overflows unsigned long.
    if (!std::all_of(port.begin(), port.end(), IsAsciiDigit)) {
        throw XBrokenInvariantsError(std::string(PortRange) + "Port contains non-digit characters. Value: (" + port + ")");
    }
    unsigned long value = 0;
    try {
        value = std::stoul(port);
    } catch (std::exception const& error) {
        throw XBrokenInvariantsError(std::string(PortRange) + error.what() + " Provided port: " + port);
    }
    // "0080" passes as 80 and comes back as the text "80"; "0" and "65536" are refused here.
    if (value == 0 || value > 65535) {
        throw XBrokenInvariantsError(std::string(PortRange) + "Port number out of range. Provided: " + port);
    }
    return {std::to_string(value), static_cast<std::uint16_t>(value)};
}

// An empty scheme is accepted, since a URL without "://" has none. Otherwise "h2c" and "svn+ssh"
// pass, while "2h" and "ht_tp" are refused, and the echoed text goes through MaskPasswords.
void CheckScheme(std::string const& scheme) {
    if (scheme.empty()) {
        return;
    }
    if (!IsAsciiLetter(scheme.front())) {
        throw XBrokenInvariantsError("Scheme must start with an alphabetic character: " + UrlText::MaskPasswords(scheme));
    }
    auto allowed = [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'; };
    if (!std::all_of(scheme.begin(), scheme.end(), allowed)) {
        throw XBrokenInvariantsError("Scheme contains invalid characters: " + UrlText::MaskPasswords(scheme));
    }
}

// A bracketed host needs at least one character between "[" and "]" and must be classified IPv6
// once stripped. An unbracketed host containing ":" or a bracket must itself be an IPv6 literal,
// so "::1" passes and "example:80" is refused.
void CheckHost(std::string const& host) {
    if (host.empty()) {
        throw XBrokenInvariantsError("Host cannot be empty.");
    }
    std::string const refusal = "Host is supposed to be an IPv6 literal but it's not. host: " + host;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            throw XBrokenInvariantsError("Bracketed IPv6 host is malformed: " + host);
        }
        if (NetworkingHelpers::GetAddressType(host.substr(1, host.size() - 2)) != AddressFamilyEnum::IPv6) {
            throw XBrokenInvariantsError(refusal);
        }
    } else if (host.find_first_of(":[]") != std::string::npos &&
               NetworkingHelpers::GetAddressType(host) != AddressFamilyEnum::IPv6) {
        throw XBrokenInvariantsError(refusal);
    }
}

}  // namespace

UrlComponents::UrlComponents(UrlComponentValues const& values) : values_(values) {
    CheckScheme(values_.scheme);
    CheckHost(values_.host);
    if (!values_.password.empty() && values_.username.empty()) {
        throw XBrokenInvariantsError("Password cannot be supplied without username.");
    }
    // Reading front() is safe here, because CheckHost refused an empty host and checked that a
    // leading "[" has its closing "]"; so "[::1]" becomes "::1".
    if (values_.host.front() == '[') {
        values_.host = values_.host.substr(1, values_.host.size() - 2);
    }
    // An empty port stays empty with number 0; otherwise both the text and the number are
    // normalized.
    std::tie(values_.port, portNumber_) = NormalizePort(values_.port);
    if (!values_.absolutePath.empty() && values_.absolutePath.front() != '/') {
        values_.absolutePath.insert(0, "/");
    }
    // The host is classified after stripping, so "::1" given bare and "[::1]" given in brackets
    // both get the normalized host "[::1]".
    addressFamily_ = NetworkingHelpers::GetAddressType(values_.host);
    normalizedHost_ = addressFamily_ == AddressFamilyEnum::IPv6 ? "[" + values_.host + "]" : values_.host;

    if (!values_.scheme.empty()) {
        url_ = values_.scheme + "://";
    }
    if (!values_.username.empty()) {
        url_ += values_.username;
        if (!values_.password.empty()) {
            url_ += ":" + values_.password;
        }
        url_ += "@";
    }
    url_ += normalizedHost_;
    if (!values_.port.empty()) {
        url_ += ":" + values_.port;
    }
    url_ += values_.absolutePath;
    if (!values_.query.empty()) {
        url_ += "?" + values_.query;
    }
    if (!values_.fragment.empty()) {
        url_ += "#" + values_.fragment;
    }
}

UrlComponents::UrlComponents(std::string const& scheme, std::string const& host, std::string const& port,
                             std::string const& absolutePath)
    : UrlComponents(UrlComponentValues{scheme, host, port, absolutePath, "", "", "", ""}) {}

UrlComponents::UrlComponents(std::string const& scheme, std::string const& host, std::string const& port)
    : UrlComponents(scheme, host, port, "") {}

// Host only: no scheme, no port (number 0) and an empty path, all through the same checks.
UrlComponents::UrlComponents(std::string const& host) : UrlComponents("", host, "", "") {}

UrlComponentValues const& UrlComponents::GetComponentValues() const {
    return values_;
}

std::string const& UrlComponents::GetScheme() const {
    return values_.scheme;
}

std::string const& UrlComponents::GetHost() const {
    return values_.host;
}

std::string const& UrlComponents::GetPortAsString() const {
    return values_.port;
}

std::string const& UrlComponents::GetAbsolutePath() const {
    return values_.absolutePath;
}

std::string const& UrlComponents::GetUsername() const {
    return values_.username;
}

std::string const& UrlComponents::GetPassword() const {
    return values_.password;
}

std::string const& UrlComponents::GetQuery() const {
    return values_.query;
}

std::string const& UrlComponents::GetFragment() const {
    return values_.fragment;
}

std::string const& UrlComponents::GetNormalizedHost() const {
    return normalizedHost_;
}

std::string const& UrlComponents::GetUrl() const {
    return url_;
}

// 0 when the URL has no port, since 0 is never accepted from a port text.
std::uint16_t UrlComponents::GetPortAsNumber() const {
    return portNumber_;
}

AddressFamilyEnum UrlComponents::GetAddressFamily() const {
    return addressFamily_;
}

bool UrlComponents::operator==(UrlComponents const& other) const {
    return values_ == other.values_ && portNumber_ == other.portNumber_ && addressFamily_ == other.addressFamily_ &&
           normalizedHost_ == other.normalizedHost_ && url_ == other.url_;
}

bool UrlComponents::operator!=(UrlComponents const& other) const {
    return !(*this == other);
}

// Unlike the constructor, where an empty port means no port, an empty text is refused here; the
// normalized result is discarded and only the checks matter.
void EnsureValidPortNumber(std::string const& port) {
    if (port.empty()) {
        throw XBrokenInvariantsError("UrlComponents: Port cannot be empty.");
    }
    NormalizePort(port);
}

}  // namespace KsvLibrary::Networking
