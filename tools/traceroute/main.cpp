// HV_traceroute: traces the path to a host, or pings it at a fixed TTL (--ping=TTL), with
// ICMP, UDP, TCP SYN, in-session TCP or QUIC probes over raw sockets.
//
// Exit status: 0 when the measurement ran (whatever it found), 1 when it could not run
// (privileges, name resolution, route, a call it cannot do without refused, in-session TCP
// problems), 2 for usage errors.

#include <cstdio>
#include <string>
#include <vector>

#include "traceroute/Engine.hpp"
#include "traceroute/Options.hpp"
#include "traceroute/Sockets.hpp"
#include "traceroute/Texts.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    hvprobe::ParseResult parsed = hvprobe::parse_options(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", hvprobe::texts::tool_name, parsed.error.c_str(), hvprobe::texts::usage);
        return 2;
    }
    if (parsed.options.version) {
        std::printf("%s\n", hvprobe::texts::version_line);
        return 0;
    }
    try {
        hvprobe::Address destination = hvprobe::resolve_destination(parsed.options);
        hvprobe::run_probes(parsed.options, destination, stdout);
    } catch (const hvprobe::ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", hvprobe::texts::tool_name, e.what());
        return 1;
    }
    return 0;
}
