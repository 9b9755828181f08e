/*
 * Makes command option builders: each Create call yields a new builder with default settings.
 * Every builder shares the option factory given here, which is checked for null once, at
 * construction.
 */
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilderFactory.hpp"

#include "ksvlibrary/IoHandler/KsvCommandOptionBuilder.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

KsvCommandOptionBuilderFactory::KsvCommandOptionBuilderFactory(std::shared_ptr<IKsvCommandOptionFactory> optionFactory)
    : optionFactory_(std::move(optionFactory)) {
    if (!optionFactory_) {
        throw XBrokenInvariantsError("KsvCommandOptionFactory is null");
    }
}

void KsvCommandOptionBuilderFactory::Create(std::shared_ptr<IKsvCommandOptionBuilder>& out) {
    out = std::make_shared<KsvCommandOptionBuilder>(optionFactory_);
}

}  // namespace KsvLibrary::IoHandler
