// Alias traversal.
#include "namewalk/Wrapper.hpp"

namespace Network_tools::Namewalk {

// Until aliases are followed, a level that answers with an alias ends the walk there.
bool Wrapper::need_alias_resolution(std::string&, std::vector<std::string>&, std::vector<ServerInfo>&) {
    return false;
}

}  // namespace Network_tools::Namewalk
