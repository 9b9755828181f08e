#pragma once

#include "dns/Dig/Errors.hpp"
#include "dns/Dig/Parameters.hpp"
#include "wrapper/Wrapper.hpp"

#include <memory>
#include <streambuf>
#include <string>

namespace Network_tools {

namespace Delv {
class Wrapper;
}

namespace Dig {

// One DNS query through HV_dig, with the optional DNSSEC trust chain (through a delv
// wrapper) and the optional "hostname.bind" query (through a second dig wrapper).
// The Namewalk engine reuses one instance for many queries through set_parameters.
class Wrapper : public Network_tools::Wrapper {
public:
    Parameters parameters;
    bool hostname_bind_mode = false;
    int retry_time_ms = 0;  // accumulated over the tries, added to the reported duration
    std::string url;        // "test.common.url", "" when none
    int dnssec_duration_ms = 0;
    std::unique_ptr<Delv::Wrapper> delv_wrapper;           // created by the first DNSSEC run
    std::unique_ptr<Wrapper> hostname_bind_wrapper;        // created by the first hostname.bind run
    unsigned int record_count = 0;  // metric index of the next record the output parser writes

    // From the command line (the dig program).
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one JSON line on the stream (the dig program started without arguments).
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // From a prepared parameter set, with no input handling (the hostname.bind sub-run and
    // the Namewalk engine).
    Wrapper(Logger& logger, const Parameters& parameters);
    ~Wrapper() override;

    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    void handle_option(rapidjson::Value::Member& member) override;
    void handle_setting(rapidjson::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;
    virtual void set_parameters(const Parameters& replacement);

    void handle_input(int argc, char** argv);

    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error in the result's "OtherData" (and the time-out status in the step's)
    // and throws it to the caller, with the document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);

private:
    // Applies a server text ("host", "address", "host:port", "[address]:port") of a
    // capability or setting `key` to a server field and its port.
    void apply_server_text(const std::string& key, const std::string& text, bool is_setting, std::string& server,
                           void (Parameters::*set_port)(int));
    void apply_url(const std::string& key, const std::string& text);
    void apply_nsid(bool wanted);
};

}  // namespace Dig
}  // namespace Network_tools
