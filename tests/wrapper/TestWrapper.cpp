/*
 * Gives the base wrapper a concrete tool that tests can steer. The command-line constructor
 * records in `failure` which exit run() takes, and for -x and -j also the error code. The
 * capability and setting handlers add each name to `applied` in the order handled, before judging
 * its value. run() first takes any chosen failure exit. Otherwise it starts `command` and returns
 * its output, or returns `run_result`, where "document" stands for the serialised result.
 */
#include "wrapper/TestWrapper.hpp"

#include <getopt.h>
#include <stdexcept>

namespace hvtest {

using Network_tools::exception;

TestWrapper::TestWrapper(int argc, char** argv, Network_tools::Logger& logger, const std::string& tool_dir)
    : Wrapper(logger) {
    (void)tool_dir;
    // Set before parsing, so a -d anywhere on the line lowers it to 1.
    logger.threshold = 5;
    // With glibc, an optind of 0 restarts getopt from scratch, so every wrapper built in one
    // process parses its own argv from the start.
    optind = 0;
    int c;
    // Only r, c, x and j take an argument. getopt returns '?' for an unknown letter, which the
    // default case stores like z, f, i and s.
    while ((c = getopt(argc, argv, "hVr:c:x:j:zfisd")) != -1) {
        switch (c) {
            case 'h':
                throw Network_tools::help_or_version(help_message());
            case 'V':
                throw Network_tools::help_or_version(version_message());
            case 'r':
                run_result = optarg;
                break;
            case 'c':
                command = optarg;
                break;
            case 'x':
            case 'j':
                // "-j 12" gives failure 'j' and code_ 12, so run() throws the document error with
                // code 12.
                failure = static_cast<char>(c);
                code_ = Network_tools::retrieve_int_option("code", optarg);
                break;
            case 'd':
                logger.threshold = 1;
                break;
            default:
                failure = static_cast<char>(c);
                break;
        }
    }
}

void TestWrapper::handle_option(Network_tools::json::Value::Member& member) {
    std::string name = member.name.GetString();
    // Recorded before any check, so a refused capability still appears in `applied`.
    applied.push_back("C:" + name);
    if (name == "common.test.test-id") {
        logger->test_id = Network_tools::GetString(member.value);
    } else if (name == "test.count") {
        // A value that is not an int becomes -1, so it fails the range check too.
        int count = member.value.IsInt() ? member.value.GetInt() : -1;
        if (count < 1 || count > 10) {
            throw Network_tools::Parameters::exception("Count of " + std::to_string(count) + " out of range");
        }
    } else if (name == "test.word") {
        if (!member.value.IsString() || std::string(member.value.GetString()) == "bad") {
            // The error key is placed in the result before the throw, so the result carries it
            // when the refusal is not forgiven.
            test_result.add_other_data("common.results.error-code", std::string("test.wrong-word"), 0, 0);
            throw exception("Wrong word", 1007, "");
        }
    }
}

void TestWrapper::handle_setting(Network_tools::json::Value::Member& member) {
    std::string name = member.name.GetString();
    applied.push_back("S:" + name);
    if (name == "DebugModeOn") {
        // true gives 1 and false gives 2.
        logger->threshold = Network_tools::GetBool(member.value) ? 1 : 2;
    } else if (name == "Explode") {
        throw_exception(1009, "test.results.error.exploded", "Setting exploded", true, 0, -1);
    }
}

void TestWrapper::add_min_options() {
    // The stdin tests require exactly one call per construction.
    ++min_options_calls;
    test_result.add_other_data("test.request", std::string("echoed"), 0, -1);
}

std::string TestWrapper::run() {
    switch (failure) {
        case 'x':
            throw exception("Plain failure", code_, "");
        case 'j':
            throw_exception(code_, "test.results.error.failed", "Failure with document", true, 0, -1);
        case 'z':
            throw exception("Port is not integer", 0, "");
        case 'f':
            throw_fatal_error("Something is missing (test.results.error.missing)");
        case 'i':
            throw_internal_error("Parsing error. Unexpected line");
        case 's':
            throw std::runtime_error("unexpected");
        default:
            break;
    }
    // A set command takes precedence over run_result.
    if (!command.empty()) {
        int status = -1;
        return read_command_output(launch_command(command, Network_tools::pipes), status);
    }
    return run_result == "document" ? test_result.to_string() : run_result;
}

}  // namespace hvtest
