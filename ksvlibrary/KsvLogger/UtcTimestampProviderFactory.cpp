/*
 * Hands out a new UtcTimestampProvider on each Create call; the provider holds no state.
 */
#include "ksvlibrary/KsvLogger/UtcTimestampProviderFactory.hpp"

#include "ksvlibrary/KsvLogger/UtcTimestampProvider.hpp"

namespace KsvLibrary::KsvLogger {

void UtcTimestampProviderFactory::Create(std::shared_ptr<ITimestampProvider>& out) {
    out = std::make_shared<UtcTimestampProvider>();
}

}  // namespace KsvLibrary::KsvLogger
