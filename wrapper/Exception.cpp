/*
 * Stores an error's message, tool code and result document; what() answers with the message, while
 * error_message() answers with the document.
 */
#include "wrapper/Exception.hpp"

#include <utility>

namespace Network_tools {

exception::exception(std::string message, int code, std::string document)
    : message_(std::move(message)), code_(code), document_(std::move(document)) {}

exception::~exception() = default;

const char* exception::what() const noexcept { return message_.c_str(); }

const std::string& exception::error_message() const noexcept { return document_; }

int exception::error_code() const noexcept { return code_; }

// An empty document means no JSON output is wanted.
bool exception::need_JSON_output() const noexcept { return !document_.empty(); }

}  // namespace Network_tools
