/*
 * Declares the factory of stream output handlers; the stream stays the caller's and must outlive
 * the handler.
 */
#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandlerFactory.hpp"

namespace KsvLibrary::IoHandler {

class StreamOutputHandlerFactory : public IStreamOutputHandlerFactory {
public:
    void Create(std::ostream* stream, std::shared_ptr<IStreamOutputHandler>& out) override;
};

}  // namespace KsvLibrary::IoHandler
