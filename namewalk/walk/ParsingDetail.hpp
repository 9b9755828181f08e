#pragma once

// The record scan shared by the single-server and the all-servers queries.

#include "namewalk/ParsedResponse.hpp"
#include "wrapper/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Network_tools::Namewalk {

// Whose records a reply may hold. A server answers for the name asked, and refers only to a zone
// between its own and that name: anything else in its reply (records of another owner, a
// referral to an unrelated zone) is some other name's data and would plant wrong servers in
// the walk and in the answer cache.
struct ReplyScope {
    std::string name;        // the name asked at this level, with its trailing dot
    std::string asked_zone;  // the zone the asked servers serve; empty when the walk cannot tell
    // The name asked and the aliases the reply leads from it to: the scan fills them in its own
    // copy of the scope.
    std::vector<std::string> answer_owners;
};

// Lower case with a trailing dot: two spellings of one name compare equal.
std::string canonical_name(const std::string& name);

// True when `name` is `zone` or a name below it (canonical names).
bool is_at_or_below(const std::string& name, const std::string& zone);

// True for SVCB/HTTPS data in alias form: priority beginning with "0", a blank and a target
// other than "." or nothing.
bool is_svcb_compatible_alias(const std::string& data);

// Where an answer record of `type` (lower case) with data `info` points as an alias, in the
// spelling of the data: a CNAME to its data; an SVCB/HTTPS record of the type asked, in alias
// form, to the text after its first blank. Nothing when the record is no alias.
std::optional<std::string> alias_target(const std::string& type, const std::string& info,
                                        const std::string& query_type);

// True when metric_data is a record of the section `prefix` (answer or authority); records
// its zone, name server, alias and target flags and TTL into the response. A name-server
// record outside the scope is no record of the reply (false); an answer record whose owner is
// neither the name asked nor an alias of it counts as an answer, but never as the alias or the
// record asked for.
bool parse_RR_section(const json::Value& metric_data, int level, const std::string& prefix,
                      const std::string& query_type, ParsedResponse& response, const ReplyScope& scope);

// Every record of the step's "Metrics" into the response (has_authority, has_answer); with
// objects_only, elements with an empty MetricData are passed over as well.
void scan_sections(const json::Value& metrics, int level, const std::string& query_type,
                   ParsedResponse& response, bool objects_only, const ReplyScope& scope);

}  // namespace Network_tools::Namewalk
