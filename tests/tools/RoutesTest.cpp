/*
 * Builds byte strings shaped like the kernel's rtnetlink answer to a route request and checks what
 * route_facts takes from them: the output device, the mtu inside the metrics nest, whether the
 * route is a cached copy, and the preferred source. The helpers nest and concatenate attributes
 * much as the kernel lays them out. The rows cover wrong sequence numbers, error messages,
 * truncated data and lengths that claim more than there is. Sequence 7 is always the one
 * route_facts is asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <vector>

#include "traceroute/Routes.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An attribute: its header, its data, padded to its alignment; `length` overrides the length
// its header claims.
Bytes attribute(unsigned short type, const Bytes& data, int length = -1) {
    // RTA_SPACE pads to four-byte alignment: 2 data bytes give a 4-byte header plus 2, padded to
    // 8. The claimed length may differ from the buffer so that lying headers can be built.
    Bytes out(RTA_SPACE(data.size()));
    const rtattr header{static_cast<unsigned short>(length >= 0 ? length : RTA_LENGTH(data.size())), type};
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + RTA_LENGTH(0), data.data(), data.size());
    return out;
}

// The value is copied in host byte order, the order netlink attributes use.
Bytes u32(std::uint32_t value) {
    Bytes out(4);
    std::memcpy(out.data(), &value, 4);
    return out;
}

// `a` is taken by value so it can be extended and returned without touching the caller's bytes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A message of the kernel: the header and the bytes of `body`.
Bytes headed(std::uint16_t type, std::uint32_t sequence, const Bytes& body) {
    // nlmsg_len covers the header and the body exactly; the body is appended without padding.
    Bytes out(NLMSG_LENGTH(0));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(out.size() + body.size());
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    std::memcpy(out.data(), &header, sizeof header);
    return out + body;
}

// A message of the kernel: the header, a route message with `flags`, the attributes.
Bytes message(std::uint16_t type, std::uint32_t sequence, const Bytes& attributes, unsigned flags = 0) {
    // The family is always AF_INET, even where an IPv6 source is added below: the source's family
    // is judged by its length, not by this field.
    Bytes route(sizeof(rtmsg));
    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_flags = flags;
    std::memcpy(route.data(), &header, sizeof header);
    return headed(type, sequence, route + attributes);
}

TEST(Routes, TheAnswerOfTheKernelGivesTheDeviceAndTheRoutesOwnMtu) {
    // The nest holds both ADVMSS and MTU; only the MTU, 1400, must come out as `mtu`.
    const Bytes metrics = attribute(RTA_METRICS, attribute(RTAX_ADVMSS, u32(1360)) + attribute(RTAX_MTU, u32(1400)));
    const Bytes route = attribute(RTA_TABLE, u32(254)) + attribute(RTA_OIF, u32(3)) + metrics;
    const Bytes whole = message(RTM_NEWROUTE, 7, route);
    // Rows whose `told` is true must yield facts. In "another request's answer before ours", the
    // sequence-6 message is passed over, so the device is 3, not 9. In "a metric longer than its
    // nest", the device read before the bad metric survives while the mtu stays 0. A device index
    // of 0x80000000 does not fit an int and is left at 0.
    const struct {
        const char* what;
        Bytes answer;
        bool told;
        int device, mtu;
        bool copy;
    } rows[] = {
        {"a route leaving by device 3 with mtu 1400", whole, true, 3, 1400, false},
        {"a copy made for the destination", message(RTM_NEWROUTE, 7, route, RTM_F_CLONED), true, 3, 1400, true},
        {"no metrics: no mtu attribute", message(RTM_NEWROUTE, 7, attribute(RTA_OIF, u32(3))), true, 3, 0, false},
        {"another request's answer before ours", message(RTM_NEWROUTE, 6, attribute(RTA_OIF, u32(9))) + whole, true, 3,
         1400, false},
        {"an error", message(NLMSG_ERROR, 7, u32(static_cast<std::uint32_t>(-ENETUNREACH))), false, 0, 0, false},
        {"another request's answer alone", message(RTM_NEWROUTE, 6, route), false, 0, 0, false},
        {"cut short", Bytes(whole.begin(), whole.end() - 6), false, 0, 0, false},
        {"shorter than a route message", headed(RTM_NEWROUTE, 7, Bytes(2)), false, 0, 0, false},
        {"nothing", Bytes{}, false, 0, 0, false},
        // Attributes that claim more than there is are not read, nor what follows them.
        {"a device attribute too short", message(RTM_NEWROUTE, 7, attribute(RTA_OIF, Bytes{3, 0})), true, 0, 0, false},
        {"an attribute longer than the message", message(RTM_NEWROUTE, 7, attribute(RTA_OIF, u32(3), 200)), true, 0,
         0, false},
        {"a metric longer than its nest",
         message(RTM_NEWROUTE, 7,
                 attribute(RTA_OIF, u32(3)) + attribute(RTA_METRICS, attribute(RTAX_MTU, u32(1400), 40))),
         true, 3, 0, false},
        {"a device index beyond an int", message(RTM_NEWROUTE, 7, attribute(RTA_OIF, u32(0x80000000u))), true, 0, 0,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // 7 is the sequence of the request whose answer is wanted; messages with any other
        // sequence do not count.
        const auto facts = hvprobe::route_facts(row.answer.data(), row.answer.size(), 7);
        ASSERT_EQ(facts.has_value(), row.told);
        if (facts) {
            EXPECT_EQ(facts->device, row.device);
            EXPECT_EQ(facts->mtu, row.mtu);
            EXPECT_EQ(facts->copy, row.copy);
            // None of the rows carries RTA_PREFSRC, so the source must stay empty.
            EXPECT_TRUE(facts->source.empty());
        }
    }
    // The source the route gives, of either family; one of another length is not read.
    for (const Bytes& source : {Bytes{10, 71, 1, 1}, Bytes{0xfd, 0x71, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                Bytes{10, 71, 1}}) {
        SCOPED_TRACE(source.size());
        // The source attribute follows the table, device and metrics attributes, so it is read
        // after the nest.
        const Bytes answer = message(RTM_NEWROUTE, 7, route + attribute(RTA_PREFSRC, source));
        const auto facts = hvprobe::route_facts(answer.data(), answer.size(), 7);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->device, 3);
        // Only 4 bytes (IPv4) or 16 bytes (IPv6) are taken as a source; the 3-byte attribute
        // leaves it empty while the device is still read.
        if (source.size() == 3) {
            EXPECT_TRUE(facts->source.empty());
            continue;
        }
        EXPECT_EQ(facts->source.family, source.size() == 4 ? AF_INET : AF_INET6);
        EXPECT_TRUE(std::equal(source.begin(), source.end(), facts->source.bytes.begin()));
    }
}

}  // namespace
