/*
 * Declares the concrete provider, which owns one instance of each I/O factory and returns it from
 * the matching getter.
 */
#pragma once

#include "ksvlibrary/IoHandler/IIoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/ISerializationLibraryFactoryProvider.hpp"

namespace KsvLibrary::IoHandler {

// Keeps the serialization provider it was given for its own lifetime.
class IoHandlerLibraryFactoryProvider : public IIoHandlerLibraryFactoryProvider {
public:
    explicit IoHandlerLibraryFactoryProvider(
        std::shared_ptr<Serialization::ISerializationLibraryFactoryProvider> serializationLibraryFactoryProvider);

    std::shared_ptr<IStreamOutputHandlerFactory> GetStreamOutputHandlerFactory() override;
    std::shared_ptr<IStreamInputHandlerFactory> GetStreamInputHandlerFactory() override;
    std::shared_ptr<IInputParserAdapterFactory> GetInputParserAdapterFactory() override;
    std::shared_ptr<IKsvCommandFactory> GetKsvCommandFactory() override;
    std::shared_ptr<IKsvCommandBuilderFactory> GetKsvCommandBuilderFactory() override;
    std::shared_ptr<IKsvCommandOptionFactory> GetKsvCommandOptionFactory() override;
    std::shared_ptr<IKsvCommandOptionBuilderFactory> GetKsvCommandOptionBuilderFactory() override;

private:
    // Held so that it stays alive with this provider; the constructor takes its JSON wrapper
    // factory from it.
    std::shared_ptr<Serialization::ISerializationLibraryFactoryProvider> serializationLibraryFactoryProvider_;
    // Members are initialized in this declaration order, which the constructor's initializer list
    // follows. The three factories made there need nothing from the other members.
    std::shared_ptr<IStreamOutputHandlerFactory> streamOutputHandlerFactory_;
    std::shared_ptr<IStreamInputHandlerFactory> streamInputHandlerFactory_;
    // Set in the constructor body after the provider is checked; the command factory below is
    // built from it.
    std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory_;
    std::shared_ptr<IKsvCommandFactory> ksvCommandFactory_;
    std::shared_ptr<IKsvCommandBuilderFactory> ksvCommandBuilderFactory_;
    std::shared_ptr<IKsvCommandOptionFactory> ksvCommandOptionFactory_;
    std::shared_ptr<IKsvCommandOptionBuilderFactory> ksvCommandOptionBuilderFactory_;
};

}  // namespace KsvLibrary::IoHandler
