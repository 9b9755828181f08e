/*
 * Wires the I/O library's factories together once, in the constructor, and returns the same shared
 * instances from every getter. Factories without dependencies are made in the member initializer
 * list; the rest are made in the body, each from ones made before it. The parser adapter factory
 * takes the serialization provider's JSON wrapper factory and the stream input factory, the
 * command factory takes the parser adapter factory, the command builder factory takes the command
 * factory, and the option builder factory takes the option factory.
 */
#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"

#include "ksvlibrary/IoHandler/InputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionFactory.hpp"
#include "ksvlibrary/IoHandler/StreamInputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/StreamOutputHandlerFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

IoHandlerLibraryFactoryProvider::IoHandlerLibraryFactoryProvider(
    std::shared_ptr<Serialization::ISerializationLibraryFactoryProvider> serializationLibraryFactoryProvider)
    : serializationLibraryFactoryProvider_(std::move(serializationLibraryFactoryProvider)),
      streamOutputHandlerFactory_(std::make_shared<StreamOutputHandlerFactory>()),
      streamInputHandlerFactory_(std::make_shared<StreamInputHandlerFactory>()),
      ksvCommandOptionFactory_(std::make_shared<KsvCommandOptionFactory>()) {
    // Checked before the provider is dereferenced below; the three factories made in the
    // initializer list already exist when this throws.
    if (!serializationLibraryFactoryProvider_) {
        throw XBrokenInvariantsError("SerializationLibraryFactoryProvider is null");
    }
    auto jsonWrapperFactory = serializationLibraryFactoryProvider_->GetJsonWrapperFactory();
    // Built in the body because it needs the checked provider, and it in turn feeds the factories
    // made after it; reordering these lines would hand later factories null pointers.
    inputParserAdapterFactory_ = std::make_shared<InputParserAdapterFactory>(jsonWrapperFactory, streamInputHandlerFactory_);
    ksvCommandFactory_ = std::make_shared<KsvCommandFactory>(inputParserAdapterFactory_);
    ksvCommandBuilderFactory_ = std::make_shared<KsvCommandBuilderFactory>(ksvCommandFactory_);
    ksvCommandOptionBuilderFactory_ = std::make_shared<KsvCommandOptionBuilderFactory>(ksvCommandOptionFactory_);
}

std::shared_ptr<IStreamOutputHandlerFactory> IoHandlerLibraryFactoryProvider::GetStreamOutputHandlerFactory() {
    return streamOutputHandlerFactory_;
}

std::shared_ptr<IStreamInputHandlerFactory> IoHandlerLibraryFactoryProvider::GetStreamInputHandlerFactory() {
    return streamInputHandlerFactory_;
}

std::shared_ptr<IInputParserAdapterFactory> IoHandlerLibraryFactoryProvider::GetInputParserAdapterFactory() {
    return inputParserAdapterFactory_;
}

std::shared_ptr<IKsvCommandFactory> IoHandlerLibraryFactoryProvider::GetKsvCommandFactory() {
    return ksvCommandFactory_;
}

std::shared_ptr<IKsvCommandBuilderFactory> IoHandlerLibraryFactoryProvider::GetKsvCommandBuilderFactory() {
    return ksvCommandBuilderFactory_;
}

std::shared_ptr<IKsvCommandOptionFactory> IoHandlerLibraryFactoryProvider::GetKsvCommandOptionFactory() {
    return ksvCommandOptionFactory_;
}

std::shared_ptr<IKsvCommandOptionBuilderFactory> IoHandlerLibraryFactoryProvider::GetKsvCommandOptionBuilderFactory() {
    return ksvCommandOptionBuilderFactory_;
}

}  // namespace KsvLibrary::IoHandler
