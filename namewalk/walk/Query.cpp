// Asking a level's name servers: one at a time with the next one taking over a failure, or,
// in the traversal test, every one of them.
#include "namewalk/walk/Wrapper.hpp"

#include "dns/Common.hpp"
#include "namewalk/walk/ParsingDetail.hpp"
#include "wrapper/Shell.hpp"

namespace Network_tools::Namewalk {

namespace {

// The dig document keeps a run's error under this key; a non-empty value read back means dig
// reported a failure, which both query paths then treat as the failure of the server asked.
const std::string error_key = "common.results.error-code";

ServerInfo queried_server_of(const std::vector<ServerInfo>& servers) {
    if (servers.empty()) {
        return ServerInfo{"", IP::Address(), 0};
    }
    return servers.back();
}

// A name asked in the walk comes from the user or from an alias in a reply; it reaches the
// tool's command line, so only well-formed names (or the address of a reverse lookup) are asked.
bool is_askable(const std::string& name, const Dig::Parameters& p) {
    // A reverse lookup asks for an address, so only a literal IP address passes; a host name is
    // refused here.
    if (p.query_kind == Dig::query_kind_t::reverse) {
        return IP::is_address(name);
    }
    // The root "." is the only name accepted that is not a host name; it is the target of the
    // first walk level.
    return name == "." || is_host_name(name);
}

// One address's reply in the traversal test, kept for the other servers of that address: a
// level that lists one address under many names is asked once.
struct AddressReply {
    // The address as text from to_string(); reply_of matches on it exactly, so two servers share a
    // reply only when their addresses print the same.
    std::string address;
    json::Document document;  // the dig result as the run left it
    // The dig text output of the run, replayed into the raw report for each server that shares the
    // address.
    std::string raw;
    bool failed = false;  // the run itself failed: what it raised
    // What the failed run raised, saved so a later server at the same address raises the same
    // failure without running dig again.
    std::string message;
    int code = 0;
};

// Linear search over this level's replies. The pointer it returns points into the vector, so it
// stays valid only until the next keep_reply, which may reallocate the vector.
AddressReply* reply_of(std::vector<AddressReply>& replies, const std::string& address) {
    for (AddressReply& reply : replies) {
        if (reply.address == address) {
            return &reply;
        }
    }
    return nullptr;
}

// A null failure means the run itself completed, even when the document holds a dig error key;
// that key is found again when the reply is replayed, so it goes through the same error-key path.
void keep_reply(std::vector<AddressReply>& replies, const std::string& address, TestResult& document,
                const std::string& raw, const Network_tools::exception* failure) {
    AddressReply& reply = replies.emplace_back();
    reply.address = address;
    // A deep copy into the reply's own document and allocator: reset_dig reinitializes test_result
    // before the next run, so a shallow reference would not survive to be replayed.
    reply.document.CopyFrom(*document.retrieve_data_level_pointer(-1, -1, -1), reply.document.GetAllocator());
    reply.raw = raw;
    if (failure != nullptr) {
        reply.failed = true;
        reply.message = failure->what();
        reply.code = failure->error_code();
    }
}

// A server whose query failed shows the error that failed it as its status, in place of the
// status of whatever reply it gave (a reply without any record is well formed: "none"), as a
// failed query of the walk does: the outage check and the test's error key read the status.
void show_failure_as_status(TestResult& document, const std::string& key) {
    // Overwrites the status of the first step's first entry (indexes 0, 0) with the error key, so
    // readers of the status see the failure and not the reply's own status.
    document.add_other_data("hv-dns.results.status", key, 0, 0);
}

}  // namespace

// The namewalk test asks one server and falls back to the next one on failure; the traversal test
// asks every server and merges their replies into one response.
ParsedResponse Wrapper::query_nameservers(std::vector<ServerInfo> servers, Dig::Parameters& p,
                                          const std::string& target, bool cached) {
    switch (parameters.test_type) {
        case Parameters::namewalk_test:
            return query_single_nameserver_with_retry_on_failure(std::move(servers), p, target, cached);
        case Parameters::traversal_test: return query_all_nameservers(std::move(servers), p, target, cached);
        default: throw_internal_error("Unsupported test type: " + std::to_string(parameters.test_type));
    }
}

// Steps before the run (time budget, parameters, a clean document) are outside the caller's
// failure handling; run_dig itself is the part that may fail as a server's failure.
void Wrapper::prepare_dig(Dig::Parameters& p) {
    // reset_dig runs first, so the time budget is checked and the time-outs are shortened before
    // the minimal options are added.
    reset_dig(p);
    dig_wrapper->add_min_options();
    // Only reported levels (level 3 on, or any reverse lookup) are recorded; end_phase uses the
    // last recorded server and name for its closing BIND query.
    if (current_level > 2 || parameters.query_type == "ptr") {
        last_reported_server = p.server;
        last_reported_name = p.name;
    }
}

void Wrapper::reset_dig(Dig::Parameters& p) {
    // Must come before set_parameters: it checks the global budget, which may throw, and shortens
    // p's time-outs to what remains, so the parameters handed to dig carry the shortened values.
    set_direct_timeout(p);
    dig_wrapper->set_parameters(p);
    dig_wrapper->test_result.initialize_JSON_object();
    // The retry time and record count are zeroed so values left by the previous run do not carry
    // into this one.
    dig_wrapper->retry_time_ms = 0;
    dig_wrapper->record_count = 0;
}

// Returns dig's text output; the JSON result stays in dig_wrapper->test_result, which the callers
// read next.
std::string Wrapper::run_dig(level_t log_level) {
    std::string raw = dig_wrapper->run();
    logger->write(log_level, get_log_tag_prefix(), "DNS direct json\n" + dig_wrapper->test_result.to_string());
    return raw;
}

ParsedResponse Wrapper::query_single_nameserver_with_retry_on_failure(std::vector<ServerInfo> servers,
                                                                      Dig::Parameters& p, const std::string& target,
                                                                      bool cached) {
    const std::string& tag = get_log_tag_prefix();
    logger->write(level_t::debug, tag, "Prepare to query nameserver for target_host: " + target);
    // The name is lower-cased before the check and the query, so the cache and the reply scope see
    // a single spelling.
    p.name = DNS::lower_case(target);
    if (!is_askable(p.name, p)) {
        throw_exception(err_t::invalid_host, "Invalid host name: " + p.name);
    }
    // The title is written once for the level, before any attempt; each attempt then appends its
    // own nameserver line.
    if (!parameters.JSON_output && need_raw_output()) {
        raw_text << raw_output_title() << "\n";
    }
    const bool reported = current_level > 2 || parameters.query_type == "ptr";
    // Counts failed attempts from 1. At a reported level with tries = 3, failures 1 and 2 move on
    // to the next server and failure 3 throws, so at most tries servers are asked.
    std::uint8_t failure_number = 1;
    TestResult& document = dig_wrapper->test_result;
    // Each pass asks p.server once. A failure either throws or moves to the next server and loops
    // again; a pass that completes its try block is parsed and returned.
    while (true) {
        std::string raw;
        prepare_dig(p);
        try {
            raw = run_dig(level_t::debug);
            // dig may finish without raising and still record an error in the document; turning it
            // into an exception sends it down the same failure path, with the dig key mapped to
            // the walk's error code.
            const std::string key = document.retrieve_error(error_key, 0, -1);
            if (!key.empty()) {
                throw Network_tools::exception(key, static_cast<int>(direct_error_to_namewalk_error(key)), key);
            }
            // Labels the reply with the host name of the server asked; the reverse lookup passes
            // no list and dig chooses the server itself.
            if (!servers.empty()) {
                document.add_other_data("hv-dns.results.server.name", servers.back().host_name, 0, 0);
            }
            if (!parameters.JSON_output && need_raw_output()) {
                logger->write(level_t::debug, tag, "Collection raw output");
                add_nameserver_to_raw_output(servers);
                raw_text << raw << "\n";
            } else {
                logger->write(level_t::debug, tag, "Clearing raw output");
                // With no raw report, raw reaches parse_single_reply, and from there the cache, as
                // an empty string.
                raw.clear();
            }
        } catch (const Network_tools::exception& e) {
            logger->write(level_t::debug, tag, "Handling Error");
            logger->write(level_t::debug, tag, "Level is reported to the user: " + ToYesOrNoString(reported));
            // Every failure is recorded in the results, at hidden levels too, before deciding
            // whether to go on.
            results.add_failure(document, servers.empty() ? std::string() : servers.back().host_name, current_level);
            const auto code = static_cast<err_t>(e.error_code());
            // At a reported level without next-server-on-failure, the first failure ends the walk
            // with its own code and message.
            if (reported && !parameters.next_server_on_failure) {
                throw_exception(code, e.what());
            }
            if (reported) {
                if (!parameters.JSON_output) {
                    add_nameserver_to_raw_output(servers);
                    raw_text << "## " << " FAILURE #" << int{failure_number} << "\n" << raw << "\n";
                }
                // With tries at 0 or 1, the first failure at a reported level throws here. Hidden
                // levels have no such limit and try every server in the list.
                if (failure_number >= parameters.tries) {
                    logger->write(level_t::warning, tag,
                                  "Maximum number of server on failure " + std::to_string(failure_number) +
                                      " reached");
                    throw_exception(code, e.what());
                }
            }
            ++failure_number;
            logger->write(level_t::debug, tag, "Applying next server on failure");
            logger->write(level_t::info, tag,
                          std::string("system dns server") + " failed with error: " + e.what() +
                              "\ntrying the next server if available\n");
            // The failed server is dropped, then any servers with no resolved address (family 0),
            // so the next back() can be asked.
            if (!servers.empty()) {
                servers.pop_back();
            }
            while (!servers.empty() && servers.back().address.family == 0) {
                servers.pop_back();
            }
            if (!servers.empty()) {
                p.server = servers.back().address.to_string();
                continue;
            }
            logger->write(level_t::warning, tag, "No more reserver to retry on failure");
            // The list is exhausted. A reported level fails with the last error; a hidden level
            // goes to hidden_level_failed, which may restart the walk without the cache.
            if (reported) {
                throw_exception(code, e.what());
            }
            hidden_level_failed("Last Failure: " + std::string(e.what()) +
                                ". All the servers at query not shown to the user: " + std::to_string(current_level) +
                                " failed. Aborting the test.");
        }
        // servers still has the server that answered last, which parse_single_reply reads as the
        // queried server.
        return parse_single_reply(servers, p, target, cached, raw);
    }
}

ParsedResponse Wrapper::parse_single_reply(const std::vector<ServerInfo>& servers, const Dig::Parameters& p,
                                           const std::string& target, bool cached, const std::string& raw) {
    const std::string& tag = get_log_tag_prefix();
    TestResult& document = dig_wrapper->test_result;
    ParsedResponse response;
    logger->write(level_t::debug, tag, "Parsing response");
    // Reads the first step of the current document, where the duration and the parsed sections
    // (Metrics) were left by the run.
    const json::Value& step = *document.retrieve_data_level_pointer(0, 0, -1);
    const auto other_data = get_mandatory_json_iterator(step, "OtherData");
    const int duration = GetInt(get_mandatory_json_iterator(other_data->value, "hv-dns.results.duration.ms")->value);
    const json::Value& metrics = get_mandatory_json_iterator(step, "Metrics")->value;
    scan_sections(metrics, current_level, parameters.query_type, response, false, reply_scope(target));
    const ServerInfo queried = queried_server_of(servers);
    const std::string zone = response.zone;
    // The level is recorded before each throw, so the report still shows the reply that ended the
    // walk.
    if (!response.has_authority && !response.has_answer) {
        results.add_level(zone, queried, document, response.name_servers, current_level, cached);
        throw_exception(err_t::no_answers_or_authorities, "No answer or authority record found in the reply");
    }
    // A type ANY query with answers ends the walk, so the name servers' addresses are not filled
    // and nothing is cached.
    if (p.query_type == "any" && response.has_answer) {
        logger->write(level_t::debug, tag, "Query for any type doesn't need additional operations");
        results.add_level(zone, queried, document, response.name_servers, current_level, cached);
        return response;
    }
    if (!response.has_alias && !response.has_target && response.name_servers.empty()) {
        results.add_level(zone, queried, document, response.name_servers, current_level, cached);
        throw_exception(err_t::no_valid_answers, "No alias nor target record and no NS record found");
    }
    // Fills in the addresses of the referred name servers from the same reply before the level is
    // recorded, so the next level's servers can be asked directly.
    fill_ip_addresses_for_parsed_nameservers(metrics, response, parameters, *logger);
    // A reverse lookup records its result as a PTR entry only; no level is added and nothing is
    // cached.
    if (parameters.query_type == "ptr") {
        results.add_ptr(document);
        return response;
    }
    results.add_level(zone, queried, document, response.name_servers, current_level, cached);
    // Caches this level's reply under the target, with the queried server, the raw text (empty
    // without raw output) and the duration read above.
    update_cache(target, queried, response, parameters, document, raw, current_level, duration);
    return response;
}

// Every resolved server of the level is asked. A completed query and a failed one are both merged
// into response through parse_dig_wrapper_response, and the level succeeds if any server
// succeeded.
ParsedResponse Wrapper::query_all_nameservers(std::vector<ServerInfo> servers, Dig::Parameters& p,
                                              const std::string& target, bool cached) {
    const std::string& tag = get_log_tag_prefix();
    logger->write(level_t::info, tag, "Prepare to query all nameservers for target_host: " + target);
    // For a reverse lookup this traversal path is not used; the single-server path runs instead.
    if (parameters.query_type == "ptr") {
        return query_single_nameserver_with_retry_on_failure(std::move(servers), p, target, cached);
    }
    p.name = DNS::lower_case(target);
    if (!is_askable(p.name, p)) {
        throw_exception(err_t::invalid_host, "Invalid host name: " + p.name);
    }
    ParsedResponse response;
    if (!parameters.JSON_output && need_raw_output()) {
        raw_text << raw_output_title() << "\n";
    }
    const bool reported = current_level > 2 || parameters.query_type == "ptr";
    bool level_success = false;
    // The first failure met is kept; it is what a reported level throws when no server succeeded.
    err_t first_code = err_t::none;
    std::string first_message;
    TestResult& document = dig_wrapper->test_result;
    // Replies are shared only within this call, that is within one level; a fresh vector per level
    // means nothing is replayed across levels.
    std::vector<AddressReply> replies;
    // Walks from the back, the same end the single-server path asks first. The post-decrement test
    // handles an empty list and avoids unsigned wrap-around; with three servers it visits indexes
    // 2, 1, 0.
    for (std::size_t index = servers.size(); index-- > 0;) {
        const ServerInfo& server = servers[index];
        if (server.address.family == 0) {
            logger->write(level_t::warning, tag, "Skipping server with empty IP address: " + server.host_name);
            continue;
        }
        p.server = server.address.to_string();
        // A server whose address was already asked in this level replays that reply instead of
        // running dig again.
        AddressReply* const shared = reply_of(replies, p.server);
        std::string raw;
        if (shared != nullptr) {
            logger->write(level_t::info, tag,
                          "Server " + server.host_name + " shares the address " + p.server +
                              " of a server already asked: taking its reply");
        } else {
            logger->write(level_t::info, tag, "Querying DNS server: " + server.host_name);
            // Only a real run prepares dig. A replayed reply skips the budget check and does not
            // update the last reported server.
            prepare_dig(p);
        }
        // Whether the server gave its reply: what fails after that (the lookup of the names its
        // referral gives, the walk's time-out meanwhile) is no failure of this server's query.
        bool replied = false;
        try {
            if (shared != nullptr) {
                // The saved document is copied back into test_result, so the error check and
                // parsing below read it as if dig had just run.
                document.retrieve_data_level_pointer(-1, -1, -1)->CopyFrom(shared->document, document.get_allocator());
                raw = shared->raw;
                if (shared->failed) {
                    throw Network_tools::exception(shared->message, shared->code, "");
                }
            } else {
                raw = run_dig(level_t::info);
                // Stored right after the run, before parsing, so a parse failure later in this
                // pass does not replace it with a failed entry.
                keep_reply(replies, p.server, document, raw, nullptr);
            }
            replied = true;
            bool success = true;
            const std::string key = document.retrieve_error(error_key, 0, -1);
            if (!key.empty()) {
                const err_t code = direct_error_to_namewalk_error(key);
                logger->write(level_t::info, tag,
                              std::string("system dns server") + " failed with error: " + key +
                                  "\ncontinuing to query the next server if available.\n");
                // Only the first failure is kept; later ones are logged but do not overwrite
                // first_code or first_message.
                if (first_code == err_t::none) {
                    first_code = code;
                    first_message = key;
                }
                success = false;
                // The server still goes through parsing with success false, so it appears in the
                // level with its error as its status.
                show_failure_as_status(document, key);
            }
            if (!parameters.JSON_output && reported) {
                logger->write(level_t::debug, tag, "Collection raw output");
                add_nameserver_to_raw_output(servers, index);
                raw_text << raw << "\n";
            }
            logger->write(level_t::debug, tag, "Parsing response");
            // Merges this server's reply into the shared response; success decides whether its
            // records count toward a successful level.
            parse_dig_wrapper_response(document, raw, current_level, parameters, p, server, target, cached, response,
                                       success);
            logger->write(level_t::debug, tag, "Direct output parsing complete");
            if (success) {
                level_success = true;
            }
        } catch (const Network_tools::exception& e) {
            // A reply that is already stored (a completed run whose parsing failed, or a replayed
            // one) is kept as it is; only a run that raised is stored as failed.
            if (reply_of(replies, p.server) == nullptr) {
                keep_reply(replies, p.server, document, raw, &e);
            }
            logger->write(level_t::info, tag,
                          std::string("system dns server") + " failed with error: " + e.what() +
                              "\ncontinuing to query the next server if available.\n");
            if (first_code == err_t::none) {
                first_code = static_cast<err_t>(e.error_code());
                first_message = e.what();
            }
            logger->write(level_t::debug, tag, "Dig output after failure:\n" + document.to_string());
            const std::string key = document.retrieve_error(error_key, 0, -1);
            // When no reply was given, the status comes from the document's error key, or else
            // from the exception's recorded error code as a string.
            if (!replied) {
                show_failure_as_status(document, key.empty() ? err_to_string(recorded_error(e.error_code())) : key);
            }
            // Parsed even after the failure, with success false, so the failed server still shows
            // in the level.
            parse_dig_wrapper_response(document, raw, current_level, parameters, p, server, target, cached, response,
                                       false);
            if (!parameters.JSON_output && need_raw_output()) {
                add_nameserver_to_raw_output(servers, index);
                // The number shown is the server's position in the list plus one, not a count of
                // failures: index 0 prints "#1".
                raw_text << "## " << " FAILURE #" << index + 1 << "\n" << raw << "\n";
            }
        }
    }
    logger->write(level_t::debug, tag, "Level is reported to the user: " + ToYesOrNoString(reported));
    logger->write(level_t::debug, tag, "At least one successful query: " + ToYesOrNoString(level_success));
    if (level_success) {
        // These are the same checks as the single-server path, applied to the response merged from
        // all the servers that replied.
        if (!response.has_authority && !response.has_answer) {
            throw_exception(err_t::no_answers_or_authorities, "No answer or authority record found in the reply");
        }
        if (response.has_alias || response.has_target || (p.query_type == "any" && response.has_answer) ||
            !response.name_servers.empty()) {
            return response;
        }
        throw_exception(err_t::no_valid_answers, "No alias nor target record and no NS record found");
    }
    // No server succeeded: a reported level throws the first failure met; a hidden level goes to
    // hidden_level_failed.
    if (reported) {
        throw_exception(first_code, first_message);
    }
    hidden_level_failed("None of the servers that were queried are shown to the user for level: " +
                        std::to_string(current_level) + ". Aborting the test.");
}

}  // namespace Network_tools::Namewalk
