/*
 * Builds KsvCommand objects and passes every one the same input parser adapter factory given at
 * construction.
 */
#include "ksvlibrary/IoHandler/KsvCommandFactory.hpp"

#include "ksvlibrary/IoHandler/KsvCommand.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

KsvCommandFactory::KsvCommandFactory(std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory)
    : inputParserAdapterFactory_(std::move(inputParserAdapterFactory)) {
    if (!inputParserAdapterFactory_) {
        throw XBrokenInvariantsError("Input parser adapter factory is null.");
    }
}

void KsvCommandFactory::Create(std::string const& name, std::string const& description,
                               std::vector<std::unique_ptr<IKsvCommandOption>> options,
                               std::unordered_set<char> shortCircuitFlags, std::unique_ptr<IKsvCommand>& out) {
    // The KsvCommand constructor checks the options; if it throws, the assignment never happens
    // and out keeps its previous value.
    out = std::make_unique<KsvCommand>(name, description, std::move(options), std::move(shortCircuitFlags),
                                       inputParserAdapterFactory_);
}

}  // namespace KsvLibrary::IoHandler
