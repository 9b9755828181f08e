// The test-module library's URL parser: scheme, user information, host (bracketed IPv6 too),
// port, path, query and fragment.
#include "FuzzSupport.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KsvLibrary::Networking::UrlComponentsFactory factory;
    std::unique_ptr<KsvLibrary::Networking::UrlComponents> url;
    try {
        factory.Create(hvfuzz::text(data, size), url);
        // What was accepted must be usable: its canonical form parses back to the same URL.
        std::unique_ptr<KsvLibrary::Networking::UrlComponents> again;
        factory.Create(url->GetUrl(), again);
        if (*again != *url) __builtin_trap();
    } catch (const KsvLibrary::IoHandler::XInvalidTestInputError&) {
    } catch (const KsvLibrary::XBrokenInvariantsError&) {  // the empty URL
    }
    return 0;
}
