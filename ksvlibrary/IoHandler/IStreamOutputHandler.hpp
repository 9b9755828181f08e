#pragma once

#include <string>

namespace KsvLibrary::IoHandler {

// Where text leaves the program (standard output for the document, standard error for logs).
class IStreamOutputHandler {
public:
    virtual ~IStreamOutputHandler() = default;
    virtual void WriteOutput(std::string const& text) = 0;
};

}  // namespace KsvLibrary::IoHandler
