/*
 * Hands out a new KsvCommandBuilder on every Create call. All of them share the one command
 * factory given at construction, which must not be null.
 */
#include "ksvlibrary/IoHandler/KsvCommandBuilderFactory.hpp"

#include "ksvlibrary/IoHandler/KsvCommandBuilder.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

KsvCommandBuilderFactory::KsvCommandBuilderFactory(std::shared_ptr<IKsvCommandFactory> commandFactory)
    : commandFactory_(std::move(commandFactory)) {
    if (!commandFactory_) {
        throw XBrokenInvariantsError("Ksv command factory is null.");
    }
}

void KsvCommandBuilderFactory::Create(std::shared_ptr<IKsvCommandBuilder>& out) {
    out = std::make_shared<KsvCommandBuilder>(commandFactory_);
}

}  // namespace KsvLibrary::IoHandler
