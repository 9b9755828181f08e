#pragma once

#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

namespace KsvLibrary::Serialization {

// Every call gives a new, independent document holding an empty object.
class NlohmannJsonWrapperFactory : public IJsonWrapperFactory {
public:
    void Create(std::shared_ptr<IJsonWrapper>& out) override;
};

}  // namespace KsvLibrary::Serialization
