#pragma once

// The record scan shared by the single-server and the all-servers queries.

#include "namewalk/ParsedResponse.hpp"
#include "wrapper/Json.hpp"

#include <string>

namespace Network_tools::Namewalk {

// True for SVCB/HTTPS data in alias form: priority beginning with "0", a blank and a target
// other than "." or nothing.
bool is_svcb_compatible_alias(const std::string& data);

// True when metric_data is a record of the section `prefix` (answer or authority); records
// its zone, name server, alias and target flags and TTL into the response.
bool parse_RR_section(const rapidjson::Value& metric_data, int level, const std::string& prefix,
                      const std::string& query_type, ParsedResponse& response);

// Every record of the step's "Metrics" into the response (has_authority, has_answer); with
// objects_only, elements with an empty MetricData are passed over as well.
void scan_sections(const rapidjson::Value& metrics, int level, const std::string& query_type,
                   ParsedResponse& response, bool objects_only);

}  // namespace Network_tools::Namewalk
