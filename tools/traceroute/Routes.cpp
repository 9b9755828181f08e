#include "traceroute/Routes.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include "traceroute/Calls.hpp"
#include "traceroute/Descriptors.hpp"

namespace hvprobe {

namespace {

std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Hands each attribute of the `length` bytes at `at` to `take` (its type, its data and the
// data's length); the walk ends at one that does not fit what is left.
template <typename Take>
void each_attribute(const std::uint8_t* at, std::size_t length, Take take) {
    while (length >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, at, sizeof attribute);
        if (attribute.rta_len < RTA_LENGTH(0) || attribute.rta_len > length) {
            return;
        }
        take(attribute.rta_type & NLA_TYPE_MASK, at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        const std::size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= length) {
            return;
        }
        at += step;
        length -= step;
    }
}

// A positive int, or 0.
int positive(std::uint32_t value) { return value <= INT_MAX ? static_cast<int>(value) : 0; }

// What the kernel says of the route to `dst` (from `src` where not empty) for packets of
// `flow`, asked on the netlink socket `fd` with the route message flags `flags` as request
// `sequence`.
std::optional<RouteFacts> ask(const Fd& fd, const Address& dst, const Address& src, const RouteFlow& flow,
                              std::uint32_t sequence, unsigned flags) {
    const std::size_t address_size = dst.family == AF_INET ? 4 : 16;
    struct {
        nlmsghdr header;
        rtmsg route;
        alignas(NLMSG_ALIGNTO) std::uint8_t attributes[2 * RTA_SPACE(16) + RTA_SPACE(1)];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.route);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = static_cast<unsigned char>(dst.family);
    request.route.rtm_flags = flags;
    request.route.rtm_tos = flow.traffic_class;
    std::size_t used = 0;
    auto add = [&](unsigned short type, const void* data, std::size_t size) {
        const rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        std::memcpy(request.attributes + used, &attribute, sizeof attribute);
        std::memcpy(request.attributes + used + RTA_LENGTH(0), data, size);
        used += RTA_SPACE(size);
    };
    request.route.rtm_dst_len = static_cast<unsigned char>(address_size * 8);
    add(RTA_DST, dst.bytes.data(), address_size);
    if (!src.empty()) {
        request.route.rtm_src_len = static_cast<unsigned char>(address_size * 8);
        add(RTA_SRC, src.bytes.data(), address_size);
    }
    if (flow.protocol != 0) {
        add(RTA_IP_PROTO, &flow.protocol, 1);
    }
    request.header.nlmsg_len += static_cast<std::uint32_t>(used);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto sent = tried_again(
        tries_of_a_call,
        [&] {
            return ::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                            sizeof kernel);
        },
        for_a_moment);
    if (sent != static_cast<ssize_t>(request.header.nlmsg_len)) {
        return std::nullopt;
    }
    // The kernel answers while it takes the request: the answer waits when the send returns.
    // The wait is a bound in case it does not, not a delay.
    pollfd p{fd.get(), POLLIN, 0};
    if (tried_again(tries_of_a_call, [&] { return ::poll(&p, 1, 100); }, interrupted) <= 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::uint8_t answer[8192];
    sockaddr_nl from{};
    socklen_t from_size = sizeof from;
    const ssize_t received = tried_again(
        tries_of_a_call,
        [&] {
            return ::recvfrom(fd.get(), answer, sizeof answer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &from_size);
        },
        interrupted);
    if (received <= 0 || from.nl_pid != 0) {
        return std::nullopt;
    }
    return route_facts(answer, static_cast<std::size_t>(received), sequence);
}

}  // namespace

std::optional<RouteFacts> route_facts(const std::uint8_t* answer, std::size_t size, std::uint32_t sequence) {
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, answer, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size) {
            return std::nullopt;
        }
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
                return std::nullopt;
            }
            rtmsg route;
            std::memcpy(&route, answer + NLMSG_LENGTH(0), sizeof route);
            RouteFacts facts;
            facts.copy = (route.rtm_flags & RTM_F_CLONED) != 0;
            each_attribute(answer + NLMSG_LENGTH(sizeof route), header.nlmsg_len - NLMSG_LENGTH(sizeof route),
                           [&](unsigned type, const std::uint8_t* data, std::size_t length) {
                               if (type == RTA_OIF && length >= 4) {
                                   facts.device = positive(read_u32(data));
                               } else if (type == RTA_PREFSRC && (length == 4 || length == 16)) {
                                   facts.source.family = length == 4 ? AF_INET : AF_INET6;
                                   std::memcpy(facts.source.bytes.data(), data, length);
                               } else if (type == RTA_METRICS) {
                                   each_attribute(data, length, [&](unsigned metric, const std::uint8_t* value, std::size_t size) {
                                       if (metric == RTAX_MTU && size >= 4) {
                                           facts.mtu = positive(read_u32(value));
                                       }
                                   });
                               }
                           });
            return facts;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size) {
            break;
        }
        answer += step;
        size -= step;
    }
    return std::nullopt;
}

std::optional<RouteFacts> ask_route(const Address& dst, const Address& src, const RouteFlow& flow) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.valid() || (dst.family != AF_INET && dst.family != AF_INET6) || (!src.empty() && src.family != dst.family)) {
        return std::nullopt;
    }
    auto facts = ask(fd, dst, src, flow, 1, 0);
    if (!facts || facts->device <= 0) {
        return std::nullopt;
    }
    // The route the packets take carries a path MTU learnt since in place of the attribute;
    // the entry of the routing table it comes from has the attribute alone. A kernel that does
    // not know the request for the entry answers with the route again, a copy made for the
    // destination (IPv4's always), whose figure may be a learnt one: it tells no attribute.
    const auto entry = ask(fd, dst, src, flow, 2, RTM_F_FIB_MATCH);
    facts->route_mtu = facts->mtu;
    facts->mtu = entry && !entry->copy ? entry->mtu : 0;
    return facts;
}

}  // namespace hvprobe
