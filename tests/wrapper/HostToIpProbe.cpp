// Prints host_to_IP(name, strategy) so that tests can run it with their own /etc/hosts.
#include "wrapper/NameServices.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    auto strategy = static_cast<Network_tools::resolution_strategy_t>(std::atoi(argv[2]));
    auto address = Network_tools::host_to_IP(argv[1], strategy);
    std::printf("%d %s\n", address.family, address.to_string().c_str());
    return 0;
}
