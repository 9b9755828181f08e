#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"

#include <ostream>

namespace KsvLibrary::IoHandler {

// Writes to a stream it does not own; every write is flushed at once.
class OstreamOutputHandler : public IStreamOutputHandler {
public:
    explicit OstreamOutputHandler(std::ostream* stream);

    void WriteOutput(std::string const& text) override;

private:
    std::ostream* stream_;
};

}  // namespace KsvLibrary::IoHandler
