/*
 * Picks the input parser for a run from argc. The constructor checks that both factories it needs
 * are present, so Create never dereferences a null one.
 */
#include "ksvlibrary/IoHandler/InputParserAdapterFactory.hpp"

#include "ksvlibrary/IoHandler/CliInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/JsonInputParserAdapter.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

InputParserAdapterFactory::InputParserAdapterFactory(std::shared_ptr<Serialization::IJsonWrapperFactory> jsonWrapperFactory,
                                                     std::shared_ptr<IStreamInputHandlerFactory> stdinHandlerFactory)
    : jsonWrapperFactory_(std::move(jsonWrapperFactory)), stdinHandlerFactory_(std::move(stdinHandlerFactory)) {
    if (!jsonWrapperFactory_) {
        throw XBrokenInvariantsError("Json wrapper factory is null.");
    }
    if (!stdinHandlerFactory_) {
        throw XBrokenInvariantsError("Stdin handler factory is null.");
    }
}

void InputParserAdapterFactory::Create(int argc, std::shared_ptr<IInputParserAdapter>& out) {
    // An argc of 1 means the program name alone. A fresh JSON wrapper and stdin handler are made
    // on each call, and the JSON parser is given StdinTimeout (5000 ms) to wait for its line.
    if (argc == 1) {
        std::shared_ptr<Serialization::IJsonWrapper> jsonWrapper;
        jsonWrapperFactory_->Create(jsonWrapper);
        std::shared_ptr<IStreamInputHandler> stdinHandler;
        stdinHandlerFactory_->Create(stdinHandler);
        out = std::make_shared<JsonInputParserAdapter>(std::move(jsonWrapper), std::move(stdinHandler), StdinTimeout);
        return;
    }
    out = std::make_shared<CliInputParserAdapter>();
}

}  // namespace KsvLibrary::IoHandler
