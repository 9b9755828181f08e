// The run: the reverse lookup, or the walk from the machine's resolvers through the root and
// top-level-domain servers down to the servers that hold the answer.
#include "namewalk/walk/Wrapper.hpp"

#include <algorithm>
#include <chrono>

namespace Network_tools::Namewalk {

namespace {

// Checked two ways: reaching exactly this many reported levels stops before a further query, and
// going past it fails loop_checks.
constexpr int max_reported_levels = 16;
// Used in seconds as the traversal test's whole-run budget when the user gave no timeout.
constexpr std::uint16_t traversal_default_timeout = 30;

// Every server of a hidden level failed, and the list came from the answer cache: the cached
// entry may be stale, so the walk asks again from the machine's resolvers before it gives up.
struct stale_cached_servers {};

// The whole name being resolved at a hidden level: the labels still to add and the target.
std::vector<std::string> all_labels(std::vector<std::string> labels, const std::string& target) {
    // The root adds no labels. Otherwise the trailing dot is dropped before splitting: labels
    // {"www"} with target "example.com." give {"www", "example", "com"}, which the walk pops from
    // the back again.
    if (target != ".") {
        for (const std::string& label : split(target.substr(0, target.size() - 1), '.')) {
            labels.push_back(label);
        }
    }
    return labels;
}

}  // namespace

// With cached servers, a marker is thrown that walk catches to restart from the machine's
// resolvers; without them, the walk ends with the root/TLD error.
void Wrapper::hidden_level_failed(const std::string& message) {
    if (hidden_servers_from_cache) {
        throw stale_cached_servers{};
    }
    throw_fatal_error(err_t::root_server_or_tld_query_error, message);
}

std::string Wrapper::run() {
    Parameters& p = parameters;
    const std::string& tag = get_log_tag_prefix();
    // The traversal test asks every server, so failover and bias do not apply and are switched
    // off, with a warning.
    if (p.test_type == Parameters::traversal_test) {
        if (p.next_server_on_failure) {
            p.next_server_on_failure = false;
            logger->write(level_t::warning, tag,
                          "Option next-server-on-failure is not compatible with DNS Traversal test type and will be "
                          "ignored.");
        }
        if (p.bias_toward_the_best) {
            p.bias_toward_the_best = false;
            logger->write(level_t::warning, tag,
                          "Option bias-toward-the-best is not compatible with DNS Traversal test type and will be "
                          "ignored.");
        }
        if (!p.timeout_set_by_user) {
            p.timeout = traversal_default_timeout;
            logger->write(level_t::info, tag,
                          "Test timeout is not provided explicitly for DNS Traversal, it is set to the default value "
                          "(in sec):" +
                              std::to_string(traversal_default_timeout));
        }
    }
    // The budget starts here; walk restarts it at its third iteration, and reverse_lookup restarts
    // it too.
    start_time = system_now();
    logger->write(level_t::notice, tag,
                  std::string("DNS Namewalk algorithm start (JSON output: ") + (p.JSON_output ? "1" : "0") +
                      "), hostname: " + p.host);
    // The hidden levels use the root/TLD parameters; the flag tells walk to switch to the user's
    // parameters at the first reported level.
    Dig::Parameters dig_parameters = p.get_root_servers_GTLD_dig_wrapper_parameters();
    using_root_tld_parameters = true;
    logger->write(level_t::debug, tag, "Loading dependencies");
    // The dig wrapper and the cache are created once and kept for later runs of the same object.
    if (!dig_wrapper) {
        dig_wrapper = std::make_unique<Dig::Wrapper>(*logger, dig_parameters);
    }
    if (!cache) {
        cache = std::make_unique<Cache>(*logger, p.cache_path, static_cast<std::uint32_t>(p.max_cached_entries));
        // With an empty path nothing is loaded, but the cache object is still created and used by
        // the walk.
        if (p.cache_path.empty()) {
            logger->write(level_t::warning, "CACHE WARNING",
                          "Root is not a valid storage location for the cache. Cache loading is disabled");
        } else {
            const auto before = std::chrono::system_clock::now();
            cache->load_cache();
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() -
                                                                                    before);
            logger->write(level_t::info, "CACHE", "Loading the cache took: " + std::to_string(took.count()) + "us");
        }
    }
    current_level = 0;
    if (p.query_type == "ptr") {
        return reverse_lookup(dig_parameters);
    }
    return walk(dig_parameters);
}

std::string Wrapper::reverse_lookup(Dig::Parameters& dig_parameters) {
    const Parameters& p = parameters;
    results.reverse_lookup = true;
    logger->write(level_t::info, get_log_tag_prefix(), "Running a direct reverse lookup");
    start_time = system_now();
    // The whole lookup uses the user's parameters. Only a literal address makes the query a
    // reverse one; a host name is queried as it is.
    dig_parameters = p.to_dig_wrapper();
    if (IP::is_address(p.host)) {
        dig_parameters.query_kind = Dig::query_kind_t::reverse;
    }
    // An empty server list leaves the choice of server to dig, and a reverse lookup is always a
    // reported level.
    query_nameservers({}, dig_parameters, p.host, false);
    if (!p.JSON_output) {
        raw_text << "## " << "Reverse lookup time: " << results.lookup_time_ms << "ms\n";
    }
    results.fill_test_results(test_result, p);
    return p.JSON_output ? test_result.to_string() : raw_text.str();
}

std::string Wrapper::walk(Dig::Parameters& dig_parameters) {
    const Parameters& p = parameters;
    const std::string& tag = get_log_tag_prefix();
    // At least two labels are needed, as in "example.com"; the hidden levels consume labels from
    // the right.
    std::vector<std::string> labels = split(p.host, '.');
    if (labels.size() < 2) {
        throw_exception(err_t::invalid_host, "Not enough subdomains in target hostname" + p.host);
    }
    std::string target = ".";
    ParsedResponse response;
    std::vector<ServerInfo> cached_servers;
    std::string cached_raw;
    std::string cached_json;
    bool first_iteration = true;
    bool fresh_hidden_levels = false;  // the cached hidden levels failed once: ask them anew
    bool servers_from_cache = false;   // the servers of the next level came from the cache
    std::string servers_cache_key;     // ... under this key
    std::string asked_servers_key;     // the key of the cached servers the current query asks
    // The first resolution is the host itself, so this counts only the aliases followed after it.
    const auto resolutions_after_first = [&] { return static_cast<int>(results.hostname_resolutions.size()) - 1; };
    // These run after each level and once more after the loop: more than 16 reported levels, or at
    // least CNAME_traversal_limit aliases, end the walk.
    const auto loop_checks = [&] {
        if (results.reported_level_count > max_reported_levels) {
            throw_exception(err_t::too_many_levels, "More levels than allowed");
        }
        if (p.CNAME_traversal_limit <= resolutions_after_first()) {
            throw_exception(err_t::too_many_cname_traversal, "Too many aliases in the resolution chain");
        }
    };
    try {
        while (true) {
            try {
                iteration_count = first_iteration ? 1 : iteration_count + 1;
                first_iteration = false;
                ++current_level;
                logger->write(level_t::info, tag,
                              "Target host: " + target + ", hosts resolved so far: " + std::to_string(iteration_count));
                logger->write(level_t::debug, tag,
                              "Current traversal: " + std::to_string(resolutions_after_first()) +
                                  ", current level: " + std::to_string(current_level));
                // Throws the global timeout once the budget is spent, at hidden levels as well as
                // reported ones.
                check_timeout();
                // The budget restarts at the third iteration, so the user's timeout, and the test
                // time derived from start_time, count from the first reported level.
                if (iteration_count == 3) {
                    start_time = system_now();
                    logger->write(level_t::debug, tag, "Started timer level: " + std::to_string(3));
                }
                bool use_cache = false;
                Cache::output_t output = Cache::output_t::servers_only;
                // Hidden levels reuse cached servers unless a stale cache forced a restart; level
                // 3 reuses cached output only when the user allows it; deeper levels are always
                // asked.
                if (current_level <= 2) {
                    use_cache = !fresh_hidden_levels;
                    logger->write(level_t::debug, tag, "Enabling cache for level not reported to core");
                } else if (current_level == 3 && p.use_cached_authoritative_tld) {
                    use_cache = true;
                    output = p.JSON_output ? Cache::output_t::json : Cache::output_t::raw_and_json;
                    logger->write(level_t::debug, tag, "Enabling optional cache for level " + std::to_string(3));
                } else {
                    logger->write(level_t::debug, tag, "Cache not used for level: " + std::to_string(current_level));
                }
                if (current_level > 2 && using_root_tld_parameters) {
                    dig_parameters = p.to_dig_wrapper();
                    dig_parameters.server =
                        response.name_servers.empty() ? std::string() : response.name_servers.back().address.to_string();
                    std::string whole;
                    for (const std::string& label : labels) {
                        whole += label + ".";
                    }
                    target = target == "." ? whole : whole + target;
                    labels.clear();
                    logger->write(level_t::debug, tag,
                                  "Resetting to original query type: " + p.query_type + " and original host: " + p.host);
                    using_root_tld_parameters = false;
                }
                cached_servers.clear();
                cached_raw.clear();
                cached_json.clear();
                // The root level asks the machine's resolvers. They are pushed in reverse, so the
                // first one listed ends up last and is asked first.
                if (target == ".") {
                    logger->write(level_t::debug, tag, "Getting nameservers from the machine");
                    const std::vector<std::string> addresses = load_nameservers(p.use_IPv6);
                    if (addresses.empty()) {
                        throw_fatal_error(err_t::no_local_resolver_available, "No local resolver was found.");
                    }
                    for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
                        response.name_servers.push_back(ServerInfo{*address, IP::Address(address->c_str()), 0});
                    }
                    dig_parameters.server = response.name_servers.back().address.to_string();
                    servers_from_cache = false;
                    asked_zone.clear();
                }
                bool hit = false;
                if (use_cache) {
                    // Hidden levels are cached by zone and reported ones by host name, both keyed
                    // with the level.
                    hit = cache->get_cached_answer(cache_key(target, current_level), output, cached_servers, cached_raw,
                                                   cached_json);
                }
                if (!hit) {
                    // Checked before querying, so exactly max_reported_levels levels are asked and
                    // a further one fails.
                    if (results.reported_level_count == max_reported_levels) {
                        throw_exception(err_t::too_many_levels, "Maximum number of servers allowed reached");
                    }
                    // Only a hidden level asked with cached servers may restart on failure;
                    // hidden_level_failed reads this flag.
                    hidden_servers_from_cache = current_level <= 2 && servers_from_cache;
                    asked_servers_key = servers_from_cache ? servers_cache_key : std::string();
                    response = query_nameservers(std::move(response.name_servers), dig_parameters, target, use_cache);
                    asked_zone = response.zone;
                    servers_from_cache = false;
                } else {
                    // A cache hit builds the response from the cached servers alone, with the
                    // target as its zone.
                    response = ParsedResponse{};
                    response.name_servers = cached_servers;
                    response.zone = target;
                    if (output == Cache::output_t::servers_only) {
                        logger->write(level_t::debug, tag, "No previous output needed");
                    } else if (output == Cache::output_t::raw_and_json) {
                        logger->write(level_t::debug, tag,
                                      "Retrieved name server query from cache. Output:\n" + cached_raw);
                        raw_text << raw_output_title() << " *Cached*\n" << cached_raw << "\n";
                    }
                    logger->write(level_t::debug, tag, "Retrieved name server query json from cache. \n" + cached_json);
                    servers_from_cache = true;
                    servers_cache_key = cache_key(target, current_level);
                    // A hidden level is kept under its zone; a reported level under the host name.
                    asked_zone = current_level <= 2 ? target : std::string();
                    // A refused cached entry has already been dropped; the level is asked again
                    // with those cached servers, and the restart marker is turned off for that
                    // query.
                    if (!add_cached_level(cached_json, response, servers_cache_key)) {
                        logger->write(level_t::warning, tag, "Json retrieved from Cache was malformed, redoing the query");
                        hidden_servers_from_cache = false;
                        response = query_nameservers(cached_servers, dig_parameters, target, true);
                        asked_zone = response.zone;
                        servers_from_cache = false;
                    }
                }
                bool sort = true;
                if (dig_parameters.query_type == "any" && response.has_answer) {
                    logger->write(level_t::info, tag, "Stopping at first reply with answers with type ANY");
                    break;
                }
                // An alias either completes the walk or starts a new resolution; if it came from a
                // hidden level, the root/TLD parameters are restored while the current server is
                // kept.
                if (response.has_alias) {
                    if (!need_alias_resolution(target, labels, response.name_servers)) {
                        logger->write(level_t::info, tag,
                                      "Level with alias can be resolved to target record type. Namewalk complete");
                        break;
                    }
                    asked_zone.clear();
                    logger->write(level_t::info, tag,
                                  "Starting alias traversal: " + std::to_string(resolutions_after_first()));
                    if (current_level <= 2) {
                        logger->write(level_t::debug, tag, "Querying non reported levels after CNAME resolution");
                        const std::string server = dig_parameters.server;
                        dig_parameters = p.get_root_servers_GTLD_dig_wrapper_parameters();
                        dig_parameters.server = server;
                        using_root_tld_parameters = true;
                    }
                    // Restarting from the root reuses the resolver list as it stands, without
                    // selecting a server.
                    if (target == ".") {
                        logger->write(level_t::debug, tag, "Restart from root");
                        sort = false;
                    }
                } else if (response.has_target) {
                    logger->write(level_t::info, tag,
                                  "Level does not contain aliases and has target record type. Namewalk complete");
                    break;
                } else {
                    // A referral at a hidden level moves one label down: target "." with labels
                    // {"www", "example", "com"} becomes "com.", then "example.com.".
                    if (current_level <= 2) {
                        if (labels.empty()) {
                            throw_internal_error("host was " + target + " doesn't have enough subdomains");
                        }
                        logger->write(level_t::debug, tag, "Updating target host");
                        target = labels.back() + (target == "." ? "" : ".") + target;
                        labels.pop_back();
                    }
                    logger->write(level_t::debug, tag,
                                  "Last nameserver replied with an NS need to query another authoritative server, so "
                                  "need further resolution");
                }
                // The chosen server goes last, and dig_parameters.server points at it for the next
                // query.
                if (sort) {
                    sort_name_server_to_query(response.name_servers);
                    dig_parameters.server = response.name_servers.back().address.to_string();
                }
                cached_servers.clear();
                cached_raw.clear();
                cached_json.clear();
                loop_checks();
            } catch (const stale_cached_servers&) {
                logger->write(level_t::warning, tag,
                              "Every cached name server of level " + std::to_string(current_level) +
                                  " failed, asking the machine's resolvers again");
                // The marker restarts the walk: the hidden levels skip the cache from now on,
                // their recorded levels are removed from the latest resolution, and the full name
                // is rebuilt from the root.
                fresh_hidden_levels = true;
                // The hidden levels are asked again: what the cache gave for them goes.
                auto& levels = results.hostname_resolutions.back().levels;
                levels.erase(std::remove_if(levels.begin(), levels.end(),
                                            [](const Results::Level& l) { return l.level <= 2; }),
                             levels.end());
                hidden_servers_from_cache = false;
                servers_from_cache = false;
                asked_zone.clear();
                labels = all_labels(std::move(labels), target);
                target = ".";
                // The level is set to 0 so that the increment at the top of the loop makes the
                // restarted root level 1.
                current_level = 0;
                response = ParsedResponse{};
                dig_parameters = p.get_root_servers_GTLD_dig_wrapper_parameters();
                using_root_tld_parameters = true;
            }
        }
        // After a normal end the limits are checked once more; a walk that ends before level 3
        // reported nothing and fails.
        loop_checks();
        if (results.reported_level_count == 0) {
            throw_exception(err_t::invalid_host, "Not enough levels for target hostname: " + p.host);
        }
    } catch (const Network_tools::exception& e) {
        const auto code = static_cast<err_t>(e.error_code());
        // 1012 comes from choosing among the next level's servers, which came from the cache only
        // after a cache hit; the other failures from the servers the failed query asked.
        const bool chosen_from_cache = code == err_t::nameserver_resolution_failure && servers_from_cache;
        // Chooses which cached entry to forget: on a selection failure, the entry that supplied
        // the servers if the last level was a cache hit; otherwise the entry whose servers the
        // failed query asked.
        forget_unreachable_cached_servers(
            code == err_t::nameserver_resolution_failure ? (chosen_from_cache ? servers_cache_key : std::string())
                                                         : asked_servers_key,
            code);
        // The error is recorded into the report and the run still reaches end_phase, unless
        // record_walk_error rethrows it.
        record_walk_error(e);
    }
    return end_phase(dig_parameters);
}

// Cached servers that did not answer at all, or none of which can be asked, would fail every
// later run until the entry expires: the entry goes, and the next run asks the level above again.
void Wrapper::forget_unreachable_cached_servers(const std::string& key, err_t code) {
    // Only timeouts, unreachable or refusing servers, and servers that cannot be resolved point at
    // the cached list itself; other errors keep the entry.
    if (key.empty() || !cache) {
        return;
    }
    if (code != err_t::timeout && code != err_t::nameserver_unreachable && code != err_t::refused &&
        code != err_t::nameserver_resolution_failure) {
        return;
    }
    logger->write(level_t::warning, get_log_tag_prefix(),
                  "Cached name servers of " + key + " failed, dropping them from the cache");
    cache->drop_cached_answer(key);
}

// A cached step that the results model refuses, in any way, would break every run that reads it
// until it expires: it is dropped, and the caller asks the level again.
bool Wrapper::add_cached_level(const std::string& cached_json, ParsedResponse& response, const std::string& key) {
    bool added = false;
    try {
        // A refusal thrown by the results model counts the same as a false return.
        added = results.add_level(cached_json, response.name_servers, current_level, true, response.zone);
    } catch (const Network_tools::exception& e) {
        logger->write(level_t::warning, get_log_tag_prefix(), std::string("Cached step refused: ") + e.what());
    }
    if (!added) {
        cache->drop_cached_answer(key);
    }
    return added;
}

void Wrapper::record_walk_error(const Network_tools::exception& e) {
    const std::string& tag = get_log_tag_prefix();
    logger->write(level_t::info, tag, std::string("Handing error: ") + e.what());
    // Mapped first, so the checks below compare the recorded form of the code.
    const err_t code = recorded_error(e.error_code());
    // A name-server resolution failure is rethrown without being reported in the results.
    if (code == err_t::nameserver_resolution_failure) {
        logger->write(level_t::info, tag, "No information reported to the user for this error");
        throw e;
    }
    // A timeout before any reported level is rethrown. After some reported levels, the test time
    // is raised to at least the time measured from start_time.
    if (code == err_t::nameserver_resolution_timeout) {
        if (results.reported_level_count == 0) {
            logger->write(level_t::error, tag, "Global timeout before any visible level was collected");
            throw e;
        }
        logger->write(level_t::error, tag,
                      "Global timeout with visible levels reported to the user, setting test time to KSV run time");
        results.lookup_time_ms = std::max(results.lookup_time_ms, compute_duration(start_time, system_now()));
    }
    // Raw output gets an error line; JSON output gets the error code and its details in the
    // document's other data.
    if (!parameters.JSON_output) {
        raw_text << "## " << "Namewalk Error: " << e.what() << "\n";
    } else {
        test_result.add_other_data("common.results.error-code", err_to_string(code), 0, -1);
        test_result.add_other_data("common.results.error-details", std::string(e.what()), 0, -1);
    }
}

std::string Wrapper::end_phase(Dig::Parameters& dig_parameters) {
    const std::string& tag = get_log_tag_prefix();
    // Runs before the closing BIND query, whatever the walk's outcome.
    apply_ping_diagnostics_if_needed();
    // The walk may already have chosen the next level's server when a check ended it, and a
    // level taken from the cache asked nobody: the server to ask is the last one that answered
    // (or failed) at a reported level, whose values the document shows last.
    if (current_level > 2 && !last_reported_server.empty()) {
        logger->write(level_t::debug, tag, "Hostname bind could be useful on the last server");
        // Works on a copy of the current parameters, changing only the server and the name to the
        // last reported ones.
        Dig::Parameters bind = dig_parameters;
        bind.server = last_reported_server;
        bind.name = last_reported_name;
        query_hostname_BIND(bind);
    } else {
        logger->write(level_t::debug, tag, "Hostname bind query is not useful since would not be reported to the user");
    }
    if (!parameters.JSON_output) {
        raw_text << "## " << "Test time: " << results.lookup_time_ms << "ms\n";
    }
    // The results are filled in on every path through the walk, including after a recorded error.
    results.fill_test_results(test_result, parameters);
    return parameters.JSON_output ? test_result.to_string() : raw_text.str();
}

}  // namespace Network_tools::Namewalk
