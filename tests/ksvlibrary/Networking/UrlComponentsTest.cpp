/*
 * Checks how UrlComponentsFactory splits URL text into scheme, user details, host, port, path,
 * query and fragment, and the rebuilt URL and normalized host it derives from them. Split runs the
 * factory, and Describe flattens every getter into one pipe-separated line, so each table row
 * states a complete expected result. The other tests pin the exact error texts for rejected input,
 * the masking of passwords in those texts, the length limit, what the factory leaves in its output
 * on failure, and direct construction from parts.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary::Networking;
using KsvLibrary::XBrokenInvariantsError;

std::unique_ptr<UrlComponents> Split(std::string const& url) {
    std::unique_ptr<UrlComponents> components;
    // Create fills the pointer passed in and raises XBrokenInvariantsError on bad input, so Split
    // either returns a filled object or throws.
    UrlComponentsFactory().Create(url, components);
    return components;
}

// scheme|user|password|host|port|number|path|query|fragment|family|normalized host|url
std::string Describe(UrlComponents const& c) {
    // The family enum is printed as an int: in the rows below, names give 0, IPv4 literals give 2
    // and IPv6 literals give 10; GetPortAsNumber gives 0 when no port was written.
    return c.GetScheme() + "|" + c.GetUsername() + "|" + c.GetPassword() + "|" + c.GetHost() + "|" + c.GetPortAsString() +
           "|" + std::to_string(c.GetPortAsNumber()) + "|" + c.GetAbsolutePath() + "|" + c.GetQuery() + "|" +
           c.GetFragment() + "|" + std::to_string(static_cast<int>(c.GetAddressFamily())) + "|" + c.GetNormalizedHost() +
           "|" + c.GetUrl();
}

// The rows show how parsing normalizes. Leading zeros drop from the port ("0443" becomes 443). A
// bare IPv6 literal gets brackets in the normalized host and the URL. An empty port, query or
// fragment after its marker is dropped from the rebuilt URL, and an empty scheme before "://"
// counts as none. User details split at the last "@" before the host, and the password starts
// after the first ":", so "u:p:q" gives user u and password "p:q".
TEST(KsvUrlComponents, ValidForms) {
    struct Case {
        std::string url;
        std::string parts;
    } const cases[] = {
        {"hv-transport-tcp://target:0443/a/b?x=1#top",
         "hv-transport-tcp|||target|443|443|/a/b|x=1|top|0|target|hv-transport-tcp://target:443/a/b?x=1#top"},
        {"hv-transport-tcp://[2001:db8::1]:853",
         "hv-transport-tcp|||2001:db8::1|853|853||||10|[2001:db8::1]|hv-transport-tcp://[2001:db8::1]:853"},
        {"2001:db8::1", "|||2001:db8::1||0||||10|[2001:db8::1]|[2001:db8::1]"},
        {"[::1]", "|||::1||0||||10|[::1]|[::1]"},
        {"hv-transport-udp://192.0.2.7:53", "hv-transport-udp|||192.0.2.7|53|53||||2|192.0.2.7|hv-transport-udp://192.0.2.7:53"},
        {"target", "|||target||0||||0|target|target"},
        {"://target", "|||target||0||||0|target|target"},
        {"hv-ntp://u:p:q@host:123", "hv-ntp|u|p:q|host|123|123||||0|host|hv-ntp://u:p:q@host:123"},
        {"hv-ntp://a@b@host", "hv-ntp|a@b||host||0||||0|host|hv-ntp://a@b@host"},
        {"hv-ntp://user@host", "hv-ntp|user||host||0||||0|host|hv-ntp://user@host"},
        {"host:", "|||host||0||||0|host|host"},
        {"host:80?", "|||host|80|80||||0|host|host:80"},
        {"host:80#", "|||host|80|80||||0|host|host:80"},
        {"host:65535", "|||host|65535|65535||||0|host|host:65535"},
        {"host:00080", "|||host|80|80||||0|host|host:80"},
        {"HV-Ntp+x.1://Host/p?q#f", "HV-Ntp+x.1|||Host||0|/p|q|f|0|Host|HV-Ntp+x.1://Host/p?q#f"},
        {"h/?#", "|||h||0|/|||0|h|h/"},
        // An "@" after the host is part of the path, not the end of user details.
        {"h/p@x", "|||h||0|/p@x|||0|h|h/p@x"},
        {"hv-transport-tcp://h:80/p@x:81", "hv-transport-tcp|||h|80|80|/p@x:81|||0|h|hv-transport-tcp://h:80/p@x:81"},
        {"h?a/b#c?d", "|||h||0||a/b|c?d|0|h|h?a/b#c?d"},
        {"[::ffff:192.0.2.7]:1", "|||::ffff:192.0.2.7|1|1||||10|[::ffff:192.0.2.7]|[::ffff:192.0.2.7]:1"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Describe(*Split(c.url)), c.parts) << c.url;
    }
}

TEST(KsvUrlComponents, InvalidForms) {
    // Every port failure found while parsing carries this prefix and then its own reason,
    // including the raw stoul failure for digits too long to convert.
    std::string const portRange = "UrlComponents: Port must be a number between 1 and 65'535. ";
    struct Case {
        std::string url;
        // Rows such as "a:b:c" and "ho]st" show that several colons or a stray bracket make the
        // parser treat the host as an IPv6 literal, which then fails.
        std::string message;
    } const cases[] = {
        {"", "URL string is empty."},
        {"hv-ntp://", "No hostname. Invalid URL: hv-ntp://"},
        {"hv-ntp:///x", "Host and port string is empty."},
        {"hv-ntp://#f", "Url starts with query or fragment. No hostname present."},
        {"?q", "Url starts with query or fragment. No hostname present."},
        {"hv-ntp://@host", "Url contains empty userinfo details. No username present."},
        {"hv-ntp://user@", "Url ends after userinfo details. No hostname present."},
        {"hv-ntp://[::1", "Ipv6 hostname must be enclosed within square-brackets([<host>]). Invalid url provided:[::1"},
        {"[::1]x", "Bracketed IPv6 hostname can only be followed by port. Invalid url provided:[::1]x"},
        {"[]", "Bracketed IPv6 host is malformed: []"},
        {"[1.2.3.4]", "Host is supposed to be an IPv6 literal but it's not. host: [1.2.3.4]"},
        {"a:b:c", "Host is supposed to be an IPv6 literal but it's not. host: a:b:c"},
        {"ho]st", "Host is supposed to be an IPv6 literal but it's not. host: ho]st"},
        {":80", "Host cannot be empty."},
        {"hv-ntp://:secret@host", "Password cannot be supplied without username."},
        {"1tcp://host", "Scheme must start with an alphabetic character: 1tcp"},
        {"tc_p://host", "Scheme contains invalid characters: tc_p"},
        {"host:0", portRange + "Port number out of range. Provided: 0"},
        {"host:65536", portRange + "Port number out of range. Provided: 65536"},
        {"host:+80", portRange + "Port contains non-digit characters. Value: (+80)"},
        {"host:8 0", portRange + "Port contains non-digit characters. Value: (8 0)"},
        {"host:99999999999999999999", portRange + "stoul Provided port: 99999999999999999999"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { Split(c.url); }), c.message) << c.url;
    }
}

// A password never reaches an error text (which the programs log) in the clear.
TEST(KsvUrlComponents, ErrorTextsMaskPasswords) {
    // Each of these queries contains "://", so the scheme search stops there and treats everything
    // before it as the scheme. The error quotes that prefix with the password replaced by "***",
    // even when the password itself contains "@".
    struct Case {
        std::string url;
        std::string message;
    } const cases[] = {
        {"bob:hunter2@host/x?next=hv-ntp://", "No hostname. Invalid URL: bob:***@host/x?next=hv-ntp://"},
        {"bob:hunter2@host/p?x=tc_p://h", "Scheme contains invalid characters: bob:***@host/p?x=tc_p"},
        {"1:pw@h?u=a://h", "Scheme must start with an alphabetic character: 1:***@h?u=a"},
        {"a:p@ss@h/x?y=z://", "No hostname. Invalid URL: a:***@h/x?y=z://"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { Split(c.url); }), c.message) << c.url;
    }
}

TEST(KsvUrlComponents, LengthLimit) {
    // A URL of exactly MaxUrlLength characters with no separators is accepted and is all host; one
    // more character is refused, and the text names the limit.
    std::string const exact = "h" + std::string(UrlComponentsFactory::MaxUrlLength - 1, 'x');
    EXPECT_EQ(Split(exact)->GetHost().size(), UrlComponentsFactory::MaxUrlLength);
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { Split(exact + "x"); }),
              "URL string exceeds default maximum length of 65536 characters.");
}

TEST(KsvUrlComponents, FactoryLeavesItsOutputOnFailure) {
    std::unique_ptr<UrlComponents> components = Split("first");
    UrlComponents const* before = components.get();
    // A failed Create leaves the pointer holding its earlier object instead of resetting it; a
    // later success replaces that object.
    EXPECT_THROW(UrlComponentsFactory().Create("host:0", components), XBrokenInvariantsError);
    EXPECT_EQ(components.get(), before);
    UrlComponentsFactory().Create("second", components);
    EXPECT_EQ(components->GetHost(), "second");
}

TEST(KsvUrlComponents, DirectConstructionAndComparison) {
    // The part constructor normalizes as parsing does: it strips the brackets from the stored host
    // and the leading zero from the port, and adds a leading slash to the path, so the result
    // compares equal to the parsed URL.
    UrlComponents const full("hv-ntp", "[2001:db8::5]", "0123", "time");
    EXPECT_EQ(full.GetHost(), "2001:db8::5");
    EXPECT_EQ(full.GetAbsolutePath(), "/time");
    EXPECT_EQ(full.GetUrl(), "hv-ntp://[2001:db8::5]:123/time");
    EXPECT_EQ(full, *Split("hv-ntp://[2001:db8::5]:123/time"));
    // Equality covers the path too, so the same scheme, host and port without "time" is a
    // different value.
    EXPECT_NE(full, UrlComponents("hv-ntp", "2001:db8::5", "123"));
    EXPECT_EQ(UrlComponents("host").GetUrl(), "host");
    // When built from a value struct, empty fields leave out their markers, giving a URL with no
    // port or path.
    EXPECT_EQ(UrlComponents(UrlComponentValues{"s", "h", "", "", "u", "p", "q", "f"}).GetUrl(), "s://u:p@h?q#f");
    EXPECT_EQ(full.GetComponentValues().port, "123");

    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { EnsureValidPortNumber(""); }),
              "UrlComponents: Port cannot be empty.");
    // Direct checks give the same range text that parsing reports, while an empty port has its own
    // text without the range reason.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { EnsureValidPortNumber("70000"); }),
              "UrlComponents: Port must be a number between 1 and 65'535. Port number out of range. Provided: 70000");
    // "(no error)" is what ErrorOf returns when the action raises nothing, so "1" passes as the
    // lowest valid port.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { EnsureValidPortNumber("1"); }), "(no error)");
}

}  // namespace
