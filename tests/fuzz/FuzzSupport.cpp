#include "FuzzSupport.hpp"

#include "wrapper/Wrapper.hpp"

#include <iostream>

namespace hvfuzz {

namespace {
void throw_instead(int) { throw process_exit_called{}; }
}  // namespace

void set_up() {
    static const bool done = [] {
        Network_tools::process_exit = throw_instead;
        // The exits write their text through std::cerr; libFuzzer's own reports use the file
        // descriptor and stay visible.
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace hvfuzz
