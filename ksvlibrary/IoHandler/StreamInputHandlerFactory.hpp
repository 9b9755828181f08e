/*
 * Declares the factory of standard input readers, which fills a shared pointer supplied by the
 * caller.
 */
#pragma once

#include "ksvlibrary/IoHandler/IStreamInputHandlerFactory.hpp"

namespace KsvLibrary::IoHandler {

class StreamInputHandlerFactory : public IStreamInputHandlerFactory {
public:
    void Create(std::shared_ptr<IStreamInputHandler>& out) override;
};

}  // namespace KsvLibrary::IoHandler
