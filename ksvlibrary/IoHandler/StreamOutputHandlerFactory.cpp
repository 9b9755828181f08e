/*
 * Wraps the caller's stream in a new output handler on each call. A null stream throws from the
 * handler's constructor, which leaves `out` unchanged.
 */
#include "ksvlibrary/IoHandler/StreamOutputHandlerFactory.hpp"

#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"

namespace KsvLibrary::IoHandler {

void StreamOutputHandlerFactory::Create(std::ostream* stream, std::shared_ptr<IStreamOutputHandler>& out) {
    out = std::make_shared<OstreamOutputHandler>(stream);
}

}  // namespace KsvLibrary::IoHandler
