/*
 * Turns a settings pack into a command option: Create builds a new option from the pack and
 * replaces whatever `out` held.
 */
#include "ksvlibrary/IoHandler/KsvCommandOptionFactory.hpp"

#include "ksvlibrary/IoHandler/KsvCommandOption.hpp"

namespace KsvLibrary::IoHandler {

void KsvCommandOptionFactory::Create(KsvCommandOptionConstructorParameterPack const& pack,
                                     std::unique_ptr<IKsvCommandOption>& out) {
    out = std::make_unique<KsvCommandOption>(pack);
}

}  // namespace KsvLibrary::IoHandler
