#pragma once
// What every in-process fuzz target shares: the wrapper family's fatal and internal-error exits
// become an exception (one input reaching them must not end the run), and the log stays quiet.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wrapper/Exception.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/NameServices.hpp"
#include "wrapper/Parameters.hpp"
#include "wrapper/TestResult.hpp"

namespace hvfuzz {

// Thrown instead of ending the process where a probe would print "Fatal error: ..." or
// "Internal error: ..." and exit with status 1: a documented outcome, not a finding.
struct process_exit_called {};

// Installs the exit replacement and silences std::cerr (the exits' texts).
void set_up();

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A logger that writes nothing: its threshold is above every level.
inline Network_tools::Logger quiet_logger() {
    Network_tools::Logger logger;
    logger.threshold = 6;
    return logger;
}

// Runs `body` as a probe's entry point would meet its outcome: the probe's own errors and the
// exits above are expected; anything else escapes and is a finding.
template <typename Body>
void expecting_probe_errors(Body&& body) {
    set_up();
    try {
        body();
    } catch (const Network_tools::exception&) {
    } catch (const Network_tools::Parameters::exception&) {
    } catch (const process_exit_called&) {
    }
}

// One parse of a native tool's text by a wrapper made from `parameters` (JSON output on).
template <typename Wrapper, typename Parameters>
void parse_output(Parameters parameters, const std::string& output) {
    Network_tools::Logger logger = quiet_logger();
    parameters.JSON_output = true;
    expecting_probe_errors([&] {
        Wrapper wrapper(logger, parameters);
        wrapper.start_time = Network_tools::system_now();
        wrapper.output_to_JSON(output);
    });
}

}  // namespace hvfuzz
