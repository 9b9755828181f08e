// Loose-match discovery: a trace with the wrapper's own matching and, when it shows no
// answering hop, one with loose matching; loose matching is needed when only that one does.

#include "traceroute/TraceTexts.hpp"
#include "traceroute/Wrapper.hpp"

namespace Network_tools::Traceroute {

namespace {

// True when result 0 has more than one step and a step before the last holds a probe that
// answered. A metric without a round trip (an annotation after the last probe) did not.
bool answering_hop(TestResult& result) {
    const json::Value* level = result.retrieve_data_level_pointer(0, -1, -1);
    const auto steps = level->FindMember("StepResults");
    if (steps == level->MemberEnd() || !steps->value.IsArray() || steps->value.Size() < 2) {
        return false;
    }
    const auto& all = steps->value.GetArray();
    for (rapidjson::SizeType s = 0; s + 1 < all.Size(); ++s) {
        const auto metrics = all[s].FindMember("Metrics");
        if (metrics == all[s].MemberEnd() || !metrics->value.IsArray()) {
            continue;
        }
        for (const auto& metric : metrics->value.GetArray()) {
            const auto data = metric.FindMember("MetricData");
            if (data == metric.MemberEnd() || !data->value.IsObject()) {
                continue;
            }
            const auto rtt = data->value.FindMember(std::string(texts::key_rtt).c_str());
            if (rtt != data->value.MemberEnd() && rtt->value.IsString() &&
                std::string_view(rtt->value.GetString()) != texts::rtt_lost) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string Wrapper::loose_match_discovery() {
    Parameters nested = parameters;
    nested.JSON_output = true;
    nested.run_additional_pings = false;
    nested.additional_ping_probes = 0;
    nested.loose_match_discovery = false;

    bool needed = false;
    if (!strict_match_run) {
        strict_match_run = std::make_unique<Wrapper>(*logger, nested);
    }
    strict_match_run->run();
    if (!answering_hop(strict_match_run->test_result)) {
        nested.loose_match = true;
        if (!loose_match_run) {
            loose_match_run = std::make_unique<Wrapper>(*logger, nested);
        }
        loose_match_run->run();
        needed = answering_hop(loose_match_run->test_result);
    }
    if (needed && parameters.JSON_output) {
        test_result.add_other_data(std::string(texts::key_loose_match_needed), true, 0, -1);
    }
    if (parameters.JSON_output) {
        return test_result.to_string();
    }
    return needed ? std::string(texts::loose_match_needed_text) : std::string();
}

}  // namespace Network_tools::Traceroute
