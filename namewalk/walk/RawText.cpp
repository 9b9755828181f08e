// The plain-text report of a run without JSON output: the reported levels' dig output under
// "## " lines of the engine's own.
#include "namewalk/walk/Wrapper.hpp"

namespace Network_tools::Namewalk {

bool Wrapper::need_raw_output() const {
    if (parameters.JSON_output) {
        return false;
    }
    return current_level > 2 || parameters.query_type == "ptr";
}

std::string Wrapper::raw_output_title() const {
    std::string title = "## Level " + std::to_string(results.reported_level_count + 1);
    const std::size_t resolutions = results.hostname_resolutions.size();
    if (resolutions > 1) {
        title += " (alias resolution " + std::to_string(resolutions - 1) + ")";
    }
    return title;
}

void Wrapper::add_nameserver_to_raw_output(const std::vector<ServerInfo>& servers) {
    add_nameserver_to_raw_output(servers, servers.empty() ? 0 : servers.size() - 1);
}

void Wrapper::add_nameserver_to_raw_output(const std::vector<ServerInfo>& servers, std::size_t index) {
    std::string address;
    std::string host = "N/A";
    if (index < servers.size()) {
        address = servers[index].address.to_string();
        host = servers[index].host_name;
    } else if (dig_wrapper) {
        // The tool chose the server: the dig wrapper reports which one.
        address = dig_wrapper->test_result.retrieve_error("hv-dns.results.server.address", 0, 0);
    }
    raw_text << "## " << " nameserver: " << address << " [" << host << "]\n";
}

}  // namespace Network_tools::Namewalk
