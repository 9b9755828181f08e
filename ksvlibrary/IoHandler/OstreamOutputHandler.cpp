#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

OstreamOutputHandler::OstreamOutputHandler(std::ostream* stream) : stream_(stream) {
    if (stream_ == nullptr) {
        throw XBrokenInvariantsError("Null outputstream provided.");
    }
}

void OstreamOutputHandler::WriteOutput(std::string const& text) {
    stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
    stream_->flush();
    // The state is left as it is: once a stream has failed, every later write reports it.
    if (stream_->rdstate() != std::ios_base::goodbit) {
        throw XInputOutputError("Failure while writing to output stream.");
    }
}

}  // namespace KsvLibrary::IoHandler
