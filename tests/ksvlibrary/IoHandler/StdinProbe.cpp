// Reads the first line of its standard input through the library's stdin handler and
// prints "LINE:<text>" or "ERROR:<text>", then the milliseconds the read took.
//   stdin_probe <timeout-ms> [closed | file=<path>]

#include "ksvlibrary/IoHandler/StdinInputHandler.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "closed") == 0) {
        ::close(0);
    } else if (argc > 2 && std::strncmp(argv[2], "file=", 5) == 0) {
        int fd = ::open(argv[2] + 5, O_RDONLY);
        ::dup2(fd, 0);
    }
    KsvLibrary::IoHandler::StdinInputHandler handler;
    auto const start = std::chrono::steady_clock::now();
    std::string report;
    try {
        report = "LINE:" + handler.ReadInput(std::chrono::milliseconds(std::stoll(argv[1])));
    } catch (std::exception const& error) {
        report = std::string("ERROR:") + error.what();
    }
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << report << '\n' << took.count() << '\n';
    return 0;
}
