#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/IStreamInputHandlerFactory.hpp"
#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

namespace KsvLibrary::IoHandler {

// Started with the program name alone, a program reads stdin JSON; with any argument, even
// one that is not an option, it reads its command line.
class InputParserAdapterFactory : public IInputParserAdapterFactory {
public:
    // How long the program waits for its one line of stdin JSON.
    static constexpr std::chrono::milliseconds StdinTimeout{5000};

    InputParserAdapterFactory(std::shared_ptr<Serialization::IJsonWrapperFactory> jsonWrapperFactory,
                              std::shared_ptr<IStreamInputHandlerFactory> stdinHandlerFactory);

    void Create(int argc, std::shared_ptr<IInputParserAdapter>& out) override;

private:
    std::shared_ptr<Serialization::IJsonWrapperFactory> jsonWrapperFactory_;
    std::shared_ptr<IStreamInputHandlerFactory> stdinHandlerFactory_;
};

}  // namespace KsvLibrary::IoHandler
