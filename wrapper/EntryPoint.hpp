#pragma once

// The one entry point of every wrapper-family program: signals, logger, input by argument
// count, check, run, output and exit status.

#include "wrapper/Exception.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Signals.hpp"
#include "wrapper/Wrapper.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace Network_tools {

namespace detail {
int report_exception(const exception& e, Logger& logger, std::string& output);
[[noreturn]] void last_chance(const std::exception& e);
void print_output(const std::string& output);
}  // namespace detail

// ToolWrapper needs the two constructors of a concrete wrapper:
//   ToolWrapper(int argc, char** argv, Logger&, const std::string& tool_dir)
//   ToolWrapper(Logger&, const std::string& tool_dir, std::streambuf* input)
template <typename ToolWrapper>
int run_wrapper_program(int argc, char** argv) {
    try {
        register_handlers();
        Logger logger;
        logger.threshold = 2;
        std::string output;
        const std::string tool_dir;
        int status = 0;
        try {
            std::unique_ptr<ToolWrapper> wrapper;
            if (argc != 1) {
                wrapper = std::make_unique<ToolWrapper>(argc, argv, logger, tool_dir);
            } else {
                wrapper = std::make_unique<ToolWrapper>(logger, tool_dir, std::cin.rdbuf());
            }
            wrapper->input_sanity_check();
            output = wrapper->run();
        } catch (const exception& e) {
            status = detail::report_exception(e, logger, output);
        }
        detail::print_output(output);
        return status;
    } catch (const std::exception& e) {
        detail::last_chance(e);
    }
}

}  // namespace Network_tools
