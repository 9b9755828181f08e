// The "hostname.bind" query of the last server asked.
#include "namewalk/walk/Wrapper.hpp"

namespace Network_tools::Namewalk {

namespace {

// Puts the query kind back however the query ends.
class query_kind_kept {
public:
    // Saves the kind when constructed and restores it when destroyed, so both the early return
    // from the catch block and any exception leave p as the caller had it. Copying is deleted so
    // that the restore happens once.
    explicit query_kind_kept(Dig::Parameters& p) : p_(p), kind_(p.query_kind) {}
    ~query_kind_kept() { p_.query_kind = kind_; }
    query_kind_kept(const query_kind_kept&) = delete;
    query_kind_kept& operator=(const query_kind_kept&) = delete;

private:
    Dig::Parameters& p_;
    Dig::query_kind_t kind_;
};

}  // namespace

// Does nothing unless hostname_bind_flag is set. A failed query is only logged as a warning, so
// results.set_hostname_bind_reply sees only replies without an error code.
void Wrapper::query_hostname_BIND(Dig::Parameters& p) {
    const std::string& tag = get_log_tag_prefix();
    if ((parameters.query_flags & Parameters::hostname_bind_flag) == 0) {
        logger->write(level_t::debug, tag, "Hostname bind not enabled");
        return;
    }
    const query_kind_kept kept(p);
    p.query_kind = Dig::query_kind_t::hostname_bind;
    logger->write(level_t::debug, tag, "Running hostname BIND query");
    try {
        reset_dig(p);
        const std::string raw = dig_wrapper->run();
        logger->write(level_t::debug, tag, "Bind json DNS direct json\n" + dig_wrapper->test_result.to_string());
        if (!parameters.JSON_output) {
            raw_text << "## " << "hostname.BIND query\n" << raw << "\n";
        }
        // A non-empty error code in the dig result is turned into an exception, so it takes the
        // same warning-and-return path as a failed run.
        const std::string key = dig_wrapper->test_result.retrieve_error("common.results.error-code", 0, -1);
        if (!key.empty()) {
            throw Network_tools::exception(key, static_cast<int>(direct_error_to_namewalk_error(key)), "");
        }
    } catch (const Network_tools::exception& e) {
        logger->write(level_t::warning, tag,
                      "Error hostname BIND on " + p.name + ", with name server: " + p.server + " error: " + e.what());
        return;
    }
    results.set_hostname_bind_reply(dig_wrapper->test_result);
}

}  // namespace Network_tools::Namewalk
