/*
 * Single access point to the I/O library's factories: output and input stream handlers, input
 * parser adapters, commands, command builders, options and option builders. Each getter returns
 * its factory as a shared pointer, so a caller can keep that factory alive apart from the provider
 * and pass it on to code that needs only that one factory.
 */
#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionFactory.hpp"
#include "ksvlibrary/IoHandler/IStreamInputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/IStreamOutputHandlerFactory.hpp"

#include <memory>

namespace KsvLibrary::IoHandler {

class IIoHandlerLibraryFactoryProvider {
public:
    virtual ~IIoHandlerLibraryFactoryProvider() = default;
    virtual std::shared_ptr<IStreamOutputHandlerFactory> GetStreamOutputHandlerFactory() = 0;
    virtual std::shared_ptr<IStreamInputHandlerFactory> GetStreamInputHandlerFactory() = 0;
    virtual std::shared_ptr<IInputParserAdapterFactory> GetInputParserAdapterFactory() = 0;
    virtual std::shared_ptr<IKsvCommandFactory> GetKsvCommandFactory() = 0;
    virtual std::shared_ptr<IKsvCommandBuilderFactory> GetKsvCommandBuilderFactory() = 0;
    virtual std::shared_ptr<IKsvCommandOptionFactory> GetKsvCommandOptionFactory() = 0;
    virtual std::shared_ptr<IKsvCommandOptionBuilderFactory> GetKsvCommandOptionBuilderFactory() = 0;
};

}  // namespace KsvLibrary::IoHandler
