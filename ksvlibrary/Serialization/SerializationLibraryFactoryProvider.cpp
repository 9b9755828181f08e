/*
 * Supplies the serialization factories: the JSON one is created once, in the constructor, and
 * shared with every caller.
 */
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"

#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"

namespace KsvLibrary::Serialization {

SerializationLibraryFactoryProvider::SerializationLibraryFactoryProvider()
    : jsonWrapperFactory_(std::make_shared<NlohmannJsonWrapperFactory>()) {}

// Returns the same factory object on each call.
std::shared_ptr<IJsonWrapperFactory> SerializationLibraryFactoryProvider::GetJsonWrapperFactory() {
    return jsonWrapperFactory_;
}

}  // namespace KsvLibrary::Serialization
