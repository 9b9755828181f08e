/*
 * Hands out JSON wrappers, each a new wrapper on its own nlohmann document.
 */
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"

#include "ksvlibrary/Serialization/NlohmannJsonWrapper.hpp"

namespace KsvLibrary::Serialization {

void NlohmannJsonWrapperFactory::Create(std::shared_ptr<IJsonWrapper>& out) {
    out = std::make_shared<NlohmannJsonWrapper>();
}

}  // namespace KsvLibrary::Serialization
