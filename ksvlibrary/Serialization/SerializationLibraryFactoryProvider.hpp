/*
 * Declares a provider that owns one JSON wrapper factory and hands it out as a shared pointer.
 */
#pragma once

#include "ksvlibrary/Serialization/ISerializationLibraryFactoryProvider.hpp"

namespace KsvLibrary::Serialization {

class SerializationLibraryFactoryProvider : public ISerializationLibraryFactoryProvider {
public:
    SerializationLibraryFactoryProvider();

    std::shared_ptr<IJsonWrapperFactory> GetJsonWrapperFactory() override;

private:
    // Set by the constructor and not replaced afterwards.
    std::shared_ptr<IJsonWrapperFactory> jsonWrapperFactory_;
};

}  // namespace KsvLibrary::Serialization
