/*
 * Interface that creates a JSON wrapper and hands it back through the out parameter.
 */
#pragma once

#include "ksvlibrary/Serialization/IJsonWrapper.hpp"

namespace KsvLibrary::Serialization {

class IJsonWrapperFactory {
public:
    virtual ~IJsonWrapperFactory() = default;
    virtual void Create(std::shared_ptr<IJsonWrapper>& out) = 0;
};

}  // namespace KsvLibrary::Serialization
