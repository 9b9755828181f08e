#include "ping/WrapperFactory.hpp"

namespace Network_tools::Ping {

WrapperFactory::~WrapperFactory() = default;

void WrapperFactory::create(Logger& logger, const Parameters& parameters, std::unique_ptr<Wrapper>& wrapper) const {
    // Built in full before it replaces the old one, so a failed allocation leaves `wrapper` as it was.
    auto built = std::make_unique<Wrapper>(logger, parameters);
    wrapper = std::move(built);
}

}  // namespace Network_tools::Ping
