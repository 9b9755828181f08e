/*
 * Chooses the input parser for a run from its argument count alone and hands it back through the
 * out parameter.
 */
#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapter.hpp"

namespace KsvLibrary::IoHandler {

class IInputParserAdapterFactory {
public:
    virtual ~IInputParserAdapterFactory() = default;
    virtual void Create(int argc, std::shared_ptr<IInputParserAdapter>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler
