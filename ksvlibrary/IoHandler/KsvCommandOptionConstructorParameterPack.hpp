#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"

namespace KsvLibrary::IoHandler {

// The settings collected by the option builder, on their way to the option factory.
struct KsvCommandOptionConstructorParameterPack {
    std::string description;
    OptionRequirementEnum requirement = OptionRequirementEnum::Unknown;
    InputValueTypeEnum valueType = InputValueTypeEnum::Unknown;
    char shortFlag = '\0';
    std::string longFlag;
    std::vector<std::string> datakey;
    std::unordered_set<char> mutuallyExclusiveFlags;
    OptionValueValidator validator;
    std::unordered_set<char> flagDependencies;
};

}  // namespace KsvLibrary::IoHandler
