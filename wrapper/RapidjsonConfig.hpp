#pragma once

// How the wrapper family configures rapidjson. This header must be seen before any rapidjson
// header; the `wrapper` target force-includes it into every translation unit that links it, and
// code includes rapidjson only through wrapper/Json.hpp.
//
// Why: the documents we parse come from outside (stdin, saved monitor states). A failed library
// check must not abort a probe that runs unattended, so it throws our framework error instead;
// and parsing is iterative by default so that nesting cannot exhaust the call stack.

#if defined(RAPIDJSON_RAPIDJSON_H_) && !defined(HV_RAPIDJSON_CONFIGURED)
#error "rapidjson was included before wrapper/RapidjsonConfig.hpp; include wrapper/Json.hpp instead"
#endif
#define HV_RAPIDJSON_CONFIGURED 1

namespace Network_tools::detail {
// Throws Network_tools::exception (code 0, no document) naming the failed check.
[[noreturn]] void rapidjson_check_failed(const char* condition);
}  // namespace Network_tools::detail

// An expression, not a statement: rapidjson also uses its assertion inside expressions.
#define RAPIDJSON_ASSERT(x) \
    ((x) ? static_cast<void>(0) : ::Network_tools::detail::rapidjson_check_failed(#x))
#define RAPIDJSON_HAS_STDSTRING 1
// Names inside rapidjson's own namespace, where the flag is expanded.
#define RAPIDJSON_PARSE_DEFAULT_FLAGS kParseIterativeFlag
