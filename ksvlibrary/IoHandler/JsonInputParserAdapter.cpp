/*
 * Reads one JSON text from standard input within a timeout, parses it with the JSON wrapper, and
 * maps each option's short flag to its value text. Parse looks up each datakey with GetOptionNode.
 * GetInputValueAsString then checks the node's kind against the option's value type and renders
 * it. Options required for JSON get an empty text first, so a required option missing from the
 * input stays in the map as an empty text.
 */
#include "ksvlibrary/IoHandler/JsonInputParserAdapter.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <stdexcept>

namespace KsvLibrary::IoHandler {

JsonInputParserAdapter::JsonInputParserAdapter(std::shared_ptr<Serialization::IJsonWrapper> jsonWrapper,
                                               std::shared_ptr<IStreamInputHandler> stdinHandler,
                                               std::chrono::milliseconds timeout)
    : jsonWrapper_(std::move(jsonWrapper)), stdinHandler_(std::move(stdinHandler)), timeout_(timeout) {
    if (!jsonWrapper_) {
        throw XBrokenInvariantsError("Could not create JsonInputParserAdapter object. Null json wrapper provided.");
    }
    if (!stdinHandler_) {
        throw XBrokenInvariantsError("Could not create JsonInputParserAdapter object. Null stdin input handler provided.");
    }
    // A zero or negative timeout is refused here, so ReadInput is only ever asked to wait a
    // positive time.
    if (timeout_.count() <= 0) {
        throw XBrokenInvariantsError("Could not create JsonInputParserAdapter object. Non-positive stdin timeout provided.");
    }
}

// The argument count and vector are ignored; all input comes from standard input.
std::unordered_map<char, std::string> JsonInputParserAdapter::Parse(
    int, char const* const*, std::vector<std::unique_ptr<IKsvCommandOption>> const& options) {
    std::string line;
    try {
        line = stdinHandler_->ReadInput(timeout_);
    } catch (XInputOutputError const& error) {
        throw XInvalidTestInputError(std::string("Unable to read test input. ") + error.what());
    }
    if (line.empty()) {
        throw XInvalidTestInputError("Empty string provided when a serialized Json was required.");
    }
    try {
        // The wrapper keeps the parsed tree, and GetOptionNode starts every look-up from this same
        // root, so parsing must succeed here before any option is read.
        jsonWrapper_->Parse(line);
    } catch (Serialization::XJsonError const& error) {
        throw XInvalidTestInputError(std::string("Invalid JSON input provided. ") + error.what());
    }

    std::unordered_map<char, std::string> result;
    for (auto const& option : options) {
        auto const& datakey = option->GetDatakey();
        // Options without a datakey are never filled from JSON and stay out of the map.
        if (datakey.empty()) {
            continue;
        }
        auto const requirement = option->GetOptionRequirement();
        if (requirement == OptionRequirementEnum::RequiredForJsonOnly ||
            requirement == OptionRequirementEnum::RequiredForCliAndJson) {
            // This is a placeholder: if the look-up below finds nothing, the empty text stays and
            // marks a required option as missing; a found node overwrites it.
            result[option->GetShortFlag()] = "";
        }
        if (auto node = GetOptionNode(datakey)) {
            result[option->GetShortFlag()] = GetInputValueAsString(*node, option->GetValueType());
        }
    }
    return result;
}

std::shared_ptr<Serialization::IJsonWrapper> JsonInputParserAdapter::GetOptionNode(
    std::vector<std::string> const& datakey) const {
    // Walks one member per datakey element from the root: for {"test","common","url"} it takes
    // test, then common, then url. A null node from TryGet ends the walk and null is returned, so
    // the option counts as absent.
    std::shared_ptr<Serialization::IJsonWrapper> node = jsonWrapper_;
    try {
        for (auto const& element : datakey) {
            if (!node) {
                break;
            }
            node = node->TryGet(element);
        }
    } catch (Serialization::XJsonError const&) {
        // The message names only the last datakey element, even when an earlier step failed.
        throw XInvalidTestInputError("Error occurred when trying to lookup key: " + datakey.back());
    }
    return node;
}

std::string JsonInputParserAdapter::GetInputValueAsString(Serialization::IJsonWrapper const& node,
                                                          InputValueTypeEnum type) const {
    try {
        auto require = [&](bool accepted, char const* refusal) {
            if (!accepted) {
                throw XInvalidTestInputError(refusal);
            }
        };
        std::string text;
        switch (type) {
        // Any accepts every kind: strings come back through GetAs, and all other kinds through
        // ToString.
        case InputValueTypeEnum::Any:
            if (node.IsString()) {
                node.GetAs(text);
                return text;
            }
            return node.ToString();
        case InputValueTypeEnum::Unknown:
            throw XInvalidTestInputError("Unknown input value type, cannot determine string representation.");
        // Each typed case asks the node's Is-test first and throws the given refusal, so no
        // mismatched kind reaches ToString or GetAs.
        case InputValueTypeEnum::Boolean:
            require(node.IsBool(), "Input value of type boolean was expected.");
            return node.ToString();
        case InputValueTypeEnum::Double:
            require(node.IsDouble(), "Input value of type double was expected.");
            return node.ToString();
        case InputValueTypeEnum::Integer:
            require(node.IsInt(), "Input value of type integer was expected.");
            return node.ToString();
        case InputValueTypeEnum::String:
            require(node.IsString(), "Input value of type string was expected.");
            node.GetAs(text);
            return text;
        case InputValueTypeEnum::Unsigned:
            require(node.IsUnsigned(), "Input value of type unsigned integer was expected.");
            return node.ToString();
        }
        return {};
    } catch (Serialization::XJsonError const& error) {
        throw XInvalidTestInputError(std::string("Invalid JSON test input provided via stdin. ") + error.what());
    } catch (std::out_of_range const& error) {
        throw XInvalidTestInputError(std::string("Invalid JSON test input provided via stdin. ") + error.what());
    }
}

}  // namespace KsvLibrary::IoHandler
