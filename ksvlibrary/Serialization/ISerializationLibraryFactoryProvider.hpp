/*
 * Interface whose single member hands out the JSON wrapper factory as a shared_ptr shared with the
 * caller.
 */
#pragma once

#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

#include <memory>

namespace KsvLibrary::Serialization {

class ISerializationLibraryFactoryProvider {
public:
    virtual ~ISerializationLibraryFactoryProvider() = default;
    virtual std::shared_ptr<IJsonWrapperFactory> GetJsonWrapperFactory() = 0;
};

}  // namespace KsvLibrary::Serialization
