/*
 * Creates the handler that the program reads its input line from, returned through a shared
 * pointer.
 */
#pragma once

#include "ksvlibrary/IoHandler/IStreamInputHandler.hpp"

#include <memory>

namespace KsvLibrary::IoHandler {

class IStreamInputHandlerFactory {
public:
    virtual ~IStreamInputHandlerFactory() = default;
    virtual void Create(std::shared_ptr<IStreamInputHandler>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler
