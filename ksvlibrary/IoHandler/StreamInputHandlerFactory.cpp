/*
 * Hands out a new standard input reader on each Create call; every reader reads the same
 * descriptor 0.
 */
#include "ksvlibrary/IoHandler/StreamInputHandlerFactory.hpp"

#include "ksvlibrary/IoHandler/StdinInputHandler.hpp"

namespace KsvLibrary::IoHandler {

void StreamInputHandlerFactory::Create(std::shared_ptr<IStreamInputHandler>& out) {
    out = std::make_shared<StdinInputHandler>();
}

}  // namespace KsvLibrary::IoHandler
