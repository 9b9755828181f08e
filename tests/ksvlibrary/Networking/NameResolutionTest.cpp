/*
 * Tests name resolution over address lists. Ipv6ToIpv4FallbackDnsResolutionStrategy asks a
 * LinuxNetworkingWrapper for addresses and picks a node by the requested family, and the wrapper
 * converts between text and socket addresses. FakeResolver replaces the wrapper's GetAddressInfo
 * with a table of numeric lists built by NumericList and records each call, so the tests can check
 * both the chosen node and the family, socket type and flags sent down. Other cases use the real
 * wrapper on literals only, then cover address type detection, address text conversion, walking
 * and moving an AddressInfoList, and the null checks of the strategy and its factory.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/Networking/DnsResolutionStrategyFactory.hpp"
#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapperFactory.hpp"
#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>

namespace {

using namespace KsvLibrary::Networking;
using KsvLibrary::XBrokenInvariantsError;

// A list of address nodes made from numeric literals only (AI_NUMERICHOST), so no name
// service is ever asked; the nodes of several calls are chained into one list.
AddressInfoList::List NumericList(std::vector<std::string> const& addresses, int socketType = SOCK_STREAM) {
    // tail always points at the link to fill next, starting at head, so each call's nodes are
    // appended without walking from the front again.
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (auto const& address : addresses) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = socketType;
        addrinfo* nodes = nullptr;
        EXPECT_EQ(::getaddrinfo(address.c_str(), "80", &hints, &nodes), 0) << address;
        *tail = nodes;
        // Moves tail to the last node's ai_next, since one call may return more than one node.
        while (*tail != nullptr) {
            tail = &(*tail)->ai_next;
        }
    }
    return AddressInfoList::List(head);
}

// Answers names from a table of address lists and records every call.
class FakeResolver : public LinuxNetworkingWrapper {
public:
    struct Call {
        std::string host, service;
        AddressFamilyEnum family;
        SocketType socketType;
        int flags;
    };

    AddressInfoList GetAddressInfo(std::string const& host, std::string const& service, AddressFamilyEnum family,
                                   SocketType socketType, int flags) const override {
        // calls is mutable because this override is const.
        calls.push_back({host, service, family, socketType, flags});
        auto found = names.find(host);
        if (found == names.end()) {
            // Names missing from the table fail with a resolution error whose text the cases below
            // expect.
            throw XNameResolutionError("Failed to resolve hostname: " + host + ". getaddrinfo() returned: fake");
        }
        return AddressInfoList(NumericList(found->second));
    }

    std::map<std::string, std::vector<std::string>> names;
    mutable std::vector<Call> calls;
};

TEST(KsvNameResolution, FallbackStrategyOverFakeAddressLists) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->names = {
        {"dual", {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
        {"v4-first", {"192.0.2.3", "2001:db8::3"}},
        {"v4only", {"192.0.2.5", "192.0.2.6"}},
        {"v6only", {"2001:db8::9"}},
        // Literals resolve through the same fake so that their calls are recorded.
        {"192.0.2.7", {"192.0.2.7"}},
        {"2001:db8::7", {"2001:db8::7"}},
    };
    Ipv6ToIpv4FallbackDnsResolutionStrategy strategy(resolver);
    // A real wrapper, used here only to print the chosen node.
    LinuxNetworkingWrapper printer;
    // The cases expect the following: IPv6 takes the first IPv6 node even behind IPv4 ones, and
    // falls back to IPv4 when there is none. IPv4 takes the first IPv4 node and never falls back
    // to IPv6. Any takes the first node as listed. A literal comes back as given, whatever family
    // is asked. An empty host is refused.
    struct Case {
        std::string host;
        AddressFamilyEnum family;
        std::string outcome;
    } const cases[] = {
        {"dual", AddressFamilyEnum::IPv6, "2001:db8::1"},
        {"dual", AddressFamilyEnum::IPv4, "192.0.2.1"},
        {"dual", AddressFamilyEnum::Any, "2001:db8::1"},
        {"v4-first", AddressFamilyEnum::IPv6, "2001:db8::3"},
        {"v4-first", AddressFamilyEnum::Any, "192.0.2.3"},
        {"v4only", AddressFamilyEnum::IPv6, "192.0.2.5"},
        {"v4only", AddressFamilyEnum::IPv4, "192.0.2.5"},
        {"v6only", AddressFamilyEnum::IPv6, "2001:db8::9"},
        {"v6only", AddressFamilyEnum::IPv4, "!No IP address found for the hostname: v6only"},
        {"nosuch", AddressFamilyEnum::IPv4, "!Failed to resolve hostname: nosuch. getaddrinfo() returned: fake"},
        {"192.0.2.7", AddressFamilyEnum::IPv6, "192.0.2.7"},
        {"2001:db8::7", AddressFamilyEnum::IPv4, "2001:db8::7"},
        {"", AddressFamilyEnum::IPv4, "!Hostname cannot be empty."},
    };
    for (auto const& c : cases) {
        std::string outcome;
        try {
            // The service and Datagram are passed down, but only the chosen address is compared.
            AddressInfoList list = strategy.Resolve(c.host, "123", c.family, SocketType::Datagram);
            outcome = printer.AddressAsString(list.GetCurrentNode());
        } catch (XNameResolutionError const& error) {
            outcome = std::string("!") + error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.host << " " << static_cast<int>(c.family);
    }
}

TEST(KsvNameResolution, FlagsAndFamiliesPassedToTheResolver) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->names = {{"name", {"192.0.2.1"}}, {"192.0.2.7", {"192.0.2.7"}}, {"2001:db8::7", {"2001:db8::7"}}};
    Ipv6ToIpv4FallbackDnsResolutionStrategy strategy(resolver);
    // A name asked under IPv6 goes down with family Any, the default Stream socket type and
    // AI_CANONNAME | AI_ADDRCONFIG, which leaves the choice of family to the strategy.
    strategy.Resolve("name", "80", AddressFamilyEnum::IPv6);
    // The IPv4 literal is sent as IPv4 despite the IPv6 request, with both the numeric-host and
    // numeric-service flags.
    strategy.Resolve("192.0.2.7", "123", AddressFamilyEnum::IPv6, SocketType::Datagram);
    strategy.Resolve("2001:db8::7", "", AddressFamilyEnum::Any);
    EXPECT_THROW(strategy.Resolve("", "80", AddressFamilyEnum::Any), XNameResolutionError);
    ASSERT_EQ(resolver->calls.size(), 3u) << "an empty host never reaches the resolver";
    auto const& name = resolver->calls[0];
    EXPECT_EQ(name.family, AddressFamilyEnum::Any);
    EXPECT_EQ(name.socketType, SocketType::Stream);
    EXPECT_EQ(name.flags, AI_CANONNAME | AI_ADDRCONFIG);
    EXPECT_EQ(name.service, "80");
    auto const& v4 = resolver->calls[1];
    EXPECT_EQ(v4.family, AddressFamilyEnum::IPv4);
    EXPECT_EQ(v4.socketType, SocketType::Datagram);
    EXPECT_EQ(v4.flags, AI_NUMERICHOST | AI_NUMERICSERV);
    auto const& v6 = resolver->calls[2];
    EXPECT_EQ(v6.family, AddressFamilyEnum::IPv6);
    EXPECT_EQ(v6.flags, AI_NUMERICHOST) << "no numeric-service flag without a service";
}

// The real wrapper, with literals only: AI_NUMERICHOST keeps the name service out.
TEST(KsvNameResolution, RealWrapperOnLiterals) {
    auto wrapper = std::make_shared<LinuxNetworkingWrapper>();
    Ipv6ToIpv4FallbackDnsResolutionStrategy strategy(wrapper);
    // A literal keeps its own family: an IPv6 literal asked as IPv4 still yields an AF_INET6 node,
    // with the default stream socket type and port 443 in network byte order.
    AddressInfoList v6 = strategy.Resolve("2001:db8::1", "443", AddressFamilyEnum::IPv4);
    ASSERT_NE(v6.GetCurrentNode(), nullptr);
    EXPECT_EQ(v6.GetCurrentNode()->ai_family, AF_INET6);
    EXPECT_EQ(v6.GetCurrentNode()->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6 const*>(v6.GetCurrentNode()->ai_addr)->sin6_port), 443);
    EXPECT_EQ(wrapper->AddressAsString(v6.GetCurrentNode()), "2001:db8::1");

    AddressInfoList v4 = strategy.Resolve("192.0.2.7", "", AddressFamilyEnum::IPv6, SocketType::Datagram);
    EXPECT_EQ(wrapper->AddressAsString(v4.GetCurrentNode()), "192.0.2.7");

    // With AI_NUMERICSERV, a non-numeric service such as ntp makes getaddrinfo fail with
    // EAI_NONAME, and that error's text ends the message.
    EXPECT_EQ(ksvtest::ErrorOf<XNameResolutionError>([&] { strategy.Resolve("192.0.2.7", "ntp", AddressFamilyEnum::IPv4); }),
              std::string("Failed to resolve hostname: 192.0.2.7. getaddrinfo() returned: ") + ::gai_strerror(EAI_NONAME));
}

TEST(KsvNameResolution, AddressTypes) {
    // Only a bare literal counts as an address; brackets, a zone suffix, a leading blank, a port
    // and names all give Any, while an IPv4-mapped text counts as IPv6.
    struct Case {
        std::string text;
        AddressFamilyEnum type;
    } const cases[] = {
        {"192.0.2.7", AddressFamilyEnum::IPv4},
        {"::ffff:192.0.2.7", AddressFamilyEnum::IPv6},
        {"::1", AddressFamilyEnum::IPv6},
        {"[::1]", AddressFamilyEnum::Any},
        {"::1%eth0", AddressFamilyEnum::Any},
        {" 192.0.2.7", AddressFamilyEnum::Any},
        {"192.0.2.7:80", AddressFamilyEnum::Any},
        {"example.test", AddressFamilyEnum::Any},
        {"", AddressFamilyEnum::Any},
    };
    LinuxNetworkingWrapper wrapper;
    for (auto const& c : cases) {
        EXPECT_EQ(NetworkingHelpers::GetAddressType(c.text), c.type) << c.text;
        // The free helper and the wrapper method must agree, and IsValidIpAddress is true exactly
        // for the two address families.
        EXPECT_EQ(wrapper.GetAddressType(c.text), c.type) << c.text;
        EXPECT_EQ(wrapper.IsValidIpAddress(c.text), c.type != AddressFamilyEnum::Any) << c.text;
    }
}

TEST(KsvNameResolution, AddressTexts) {
    LinuxNetworkingWrapper wrapper;
    // A node whose family is neither IPv4 nor IPv6, backed by zeroed storage so that ai_addr is
    // not null.
    addrinfo unixNode{};
    sockaddr_storage storage{};
    unixNode.ai_family = AF_UNIX;
    unixNode.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    // An IPv4 node whose ai_addr stays null, which gets the same message as a null node.
    addrinfo noAddress{};
    noAddress.ai_family = AF_INET;
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.AddressAsString(nullptr); }),
              "Cannot represent address as string, addrinfo or ai_addr is null.");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.AddressAsString(&noAddress); }),
              "Cannot represent address as string, addrinfo or ai_addr is null.");
    // The message carries the number of the unsupported family.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.AddressAsString(&unixNode); }),
              "Unsupported address family: 1");

    sockaddr_storage out{};
    wrapper.IpStringToAddress("192.0.2.9", AddressFamilyEnum::IPv4, out);
    auto const* v4 = reinterpret_cast<sockaddr_in const*>(&out);
    EXPECT_EQ(v4->sin_family, AF_INET);
    // The conversion sets the family and the address and leaves the port at zero.
    EXPECT_EQ(v4->sin_port, 0);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0xC0000209u);
    // The same storage is reused for the IPv6 form.
    wrapper.IpStringToAddress("2001:db8::9", AddressFamilyEnum::IPv6, out);
    auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&out);
    EXPECT_EQ(v6->sin6_family, AF_INET6);
    EXPECT_EQ(v6->sin6_addr.s6_addr[15], 9);
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.IpStringToAddress("", AddressFamilyEnum::IPv4, out); }),
              "Cannot convert empty string to address.");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.IpStringToAddress("1.2.3.4", AddressFamilyEnum::Any, out); }),
              "Cannot convert string to address, unsupported address family : 0");
    // Only the fixed prefix of this message is compared.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { wrapper.IpStringToAddress("::1", AddressFamilyEnum::IPv4, out); })
                  .rfind("Cannot convert string to address, ::inet_pton failed. ", 0),
              0u);
}

TEST(KsvNameResolution, AddressInfoListWalk) {
    // A null list is refused at construction.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { AddressInfoList list(AddressInfoList::List(nullptr)); }),
              "::addrinfo list cannot be null.");
    AddressInfoList list(NumericList({"192.0.2.1", "192.0.2.2"}));
    LinuxNetworkingWrapper printer;
    EXPECT_EQ(printer.AddressAsString(list.GetCurrentNode()), "192.0.2.1");
    EXPECT_EQ(printer.AddressAsString(list.Next()), "192.0.2.2");
    // Past the end, Next keeps returning null, and the current node stays null until
    // ResetCurrentNode goes back to the first node.
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.GetCurrentNode(), nullptr);
    list.ResetCurrentNode();
    EXPECT_EQ(printer.AddressAsString(list.GetCurrentNode()), "192.0.2.1");
    // A moved-to list keeps the position it was moved from.
    AddressInfoList moved(std::move(list));
    EXPECT_EQ(printer.AddressAsString(moved.GetCurrentNode()), "192.0.2.1");
}

TEST(KsvNameResolution, FactoriesMakeFreshObjects) {
    // Both constructors refuse a null dependency, each with its own message.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { Ipv6ToIpv4FallbackDnsResolutionStrategy s(nullptr); }),
              "Linux networking wrapper cannot be null");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { DnsResolutionStrategyFactory f(nullptr); }),
              "linuxNetworkingWrapperFactory must not be null.");
    DnsResolutionStrategyFactory factory(std::make_shared<LinuxNetworkingWrapperFactory>());
    std::shared_ptr<IDnsResolutionStrategy> first;
    std::shared_ptr<IDnsResolutionStrategy> second;
    factory.Create(first);
    factory.Create(second);
    ASSERT_TRUE(first && second);
    // Each Create call yields a separate strategy object.
    EXPECT_NE(first, second);
    // An IPv4 literal with an empty service and family Any resolves through the factory's
    // strategy.
    EXPECT_EQ(LinuxNetworkingWrapper().AddressAsString(first->Resolve("192.0.2.1", "", AddressFamilyEnum::Any).GetCurrentNode()),
              "192.0.2.1");
}

}  // namespace
