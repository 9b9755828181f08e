#pragma once

#include <string>

namespace Network_tools {

// Quotes a text as one word for /bin/sh: the text between single quotes, each single
// quote written as '\''. Every text from input or from the network that becomes part of
// a native command line goes through here, so that it can never change the command.
std::string shell_quote(const std::string& text);

// A destination as one shell word: address literals and well-formed host names as they
// stand (the tools and the logs show them unchanged), anything else quoted.
std::string shell_word(const std::string& text);

// True for a host name made of labels of letters, digits, '-' and '_' separated by
// single dots (a final dot allowed), at most 253 characters before that dot.
bool is_host_name(const std::string& text);

}  // namespace Network_tools
