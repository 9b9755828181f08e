#pragma once
// What the walk found, kept until the end of the run: for the target host name and every alias
// followed after it, the levels of the walk; for every level, the answers of the name servers
// asked, grouped so that servers that gave the same answer form one group, and the queries that
// failed. At the end of the run the model becomes the steps of the result document.
//
// Every error raised here is a Network_tools::exception with the internal-error code and no
// document text.
#include <cstdint>
#include <string>
#include <vector>

#include "namewalk/ParsedResponse.hpp"
#include "namewalk/ServerInfo.hpp"
#include "wrapper/Json.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/TestResult.hpp"

namespace Network_tools::Namewalk {

class Parameters;

// The member `name` of a JSON object (the first one when names repeat). A missing member, or a
// value that is no object, throws "Missing mandatory field " + name.
json::Value::ConstMemberIterator get_mandatory_json_iterator(const json::Value& object,
                                                                  const std::string& name);

class Results {
public:
    // One answer shared by one or more of the name servers asked at a level.
    struct Stats {
        std::string relative_authoritative_domain;  // zone the answer names servers of ("." = root)
        json::Document reply_details;          // the answer step: Metrics, OtherData, PageResults
        std::vector<ServerInfo> name_servers;       // the servers of that zone the answer named
    };

    // One failed query of a counted level.
    struct ServerFailure {
        json::Document reply_details;
    };

    struct Level {
        std::vector<Stats> groups;
        std::vector<ServerFailure> failures;
        std::int32_t level = 0;  // 1 root servers, 2 top-level domain, 3 and more further down
    };

    // One resolved host name: the target, or an alias followed after it.
    struct HostnameResolution {
        std::vector<Level> levels;
        json::Document hostname_bind_reply;  // null unless the hostname.bind query answered
    };

    Logger* logger;
    std::vector<HostnameResolution> hostname_resolutions;  // the target first, then the aliases
    std::int32_t reported_level_count = 0;
    std::int32_t lookup_time_ms = 0;  // summed durations of the counted queries
    bool reverse_lookup = false;       // every level is counted
    bool network_outage_detected = false;

    // Holds the target's (still empty) resolution from the start.
    explicit Results(Logger& logger);

    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;

    // Later levels go to a new host name's resolution.
    void start_alias_traversal();
    // The step (0, 0) of a finished hostname.bind query, copied as the answer of the host name
    // resolved last (an earlier answer is replaced).
    void set_hostname_bind_reply(TestResult& run);

    // Records an answer. An answer similar to a group of the same level joins that group.
    // reply_details is moved from.
    void add_level(const std::string& relative_authoritative_domain, json::Document&& reply_details,
                   const std::vector<ServerInfo>& name_servers, std::int32_t level, bool cached);
    // The same from the step of a finished dig run (copied; the run's document is not changed),
    // with the queried server's name and resolution time in the copy.
    void add_level(const std::string& relative_authoritative_domain, const ServerInfo& queried_server,
                   TestResult& step, const std::vector<ServerInfo>& name_servers, std::int32_t level,
                   bool cached);
    // The same from a step kept as JSON text in the answer cache. False (nothing changed) when
    // the text is no usable step: the level has to be asked again. The zone becomes the one
    // the cached authority records name.
    bool add_level(const std::string& cached_step, const std::vector<ServerInfo>& name_servers,
                   std::int32_t level, bool cached, std::string& relative_authoritative_domain);

    // Records a failed query of a counted level under the server's name.
    void add_failure(TestResult& step, const std::string& server_name, std::int32_t level);
    // Adds a step's duration to lookup_time_ms.
    void add_lookup_time(const json::Value& step);
    // Records the reverse lookup's answer as a level 3 of its own.
    void add_ptr(TestResult& step);

    // Joins a similar answer into an existing group: the servers it named that the group lacks
    // and its per-server metrics.
    void merge_groups(Stats& existing, const Stats& added) const;

    // The name servers of the longest zone seen so far that host_name lies in (host_name then
    // becomes that zone); empty when the walk has to start from the root servers.
    std::vector<ServerInfo> get_closest_level(std::string& host_name) const;

    // Turns the model into the steps of the result document and sets the test-wide values.
    // Consumes the groups' and failures' documents: run once.
    void fill_test_results(TestResult& result, const Parameters& parameters);

    // Records one server's answer in the traversal test, its server details made a metric.
    void add_traversal_level(const ParsedResponse& response, const ServerInfo& queried_server, TestResult& step,
                             std::int32_t level, bool cached);

    // Summarises a finished ping into the server metric whose "MetricData" member is given;
    // allocator is that of the document holding it.
    static void add_ping_results(json::Value::MemberIterator metric_data,
                                 json::Document::AllocatorType& allocator, TestResult& ping_result);
    // Records in the same place that the server's ping failed, with the ping's error key.
    static void add_ping_error(json::Value::MemberIterator metric_data,
                               json::Document::AllocatorType& allocator, const std::string& key);

private:
    bool is_counted(std::int32_t level) const { return level > 2 || reverse_lookup; }
    HostnameResolution& current();
};

}  // namespace Network_tools::Namewalk
