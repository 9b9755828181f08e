#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/IStreamInputHandler.hpp"
#include "ksvlibrary/Serialization/IJsonWrapper.hpp"

#include <chrono>

namespace KsvLibrary::IoHandler {

// Reads the options from one line of JSON on standard input. Each option is found by its
// datakey: a path of whole member names from the root ("Capabilities", "test.common.url").
class JsonInputParserAdapter : public IInputParserAdapter {
public:
    JsonInputParserAdapter(std::shared_ptr<Serialization::IJsonWrapper> jsonWrapper,
                           std::shared_ptr<IStreamInputHandler> stdinHandler, std::chrono::milliseconds timeout);

    std::unordered_map<char, std::string> Parse(
        int argc, char const* const* argv, std::vector<std::unique_ptr<IKsvCommandOption>> const& options) override;

    std::shared_ptr<Serialization::IJsonWrapper> GetOptionNode(std::vector<std::string> const& datakey) const;
    std::string GetInputValueAsString(Serialization::IJsonWrapper const& node, InputValueTypeEnum type) const;

private:
    std::shared_ptr<Serialization::IJsonWrapper> jsonWrapper_;
    std::shared_ptr<IStreamInputHandler> stdinHandler_;
    std::chrono::milliseconds timeout_;
};

}  // namespace KsvLibrary::IoHandler
