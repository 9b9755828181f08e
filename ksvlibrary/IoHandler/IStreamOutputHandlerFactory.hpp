/*
 * Creates an output handler for the given ostream, returned through a shared pointer out
 * parameter.
 */
#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"

#include <memory>
#include <ostream>

namespace KsvLibrary::IoHandler {

class IStreamOutputHandlerFactory {
public:
    virtual ~IStreamOutputHandlerFactory() = default;
    virtual void Create(std::ostream* stream, std::shared_ptr<IStreamOutputHandler>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler
