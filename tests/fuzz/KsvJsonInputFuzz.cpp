// The test-module library's stdin JSON input: one line parsed by the JSON wrapper, each option
// looked up by its datakey path and converted to its type.
#include "FuzzSupport.hpp"
#include "IoHandler/CommandFixtures.hpp"
#include "ksvlibrary/IoHandler/IStreamInputHandler.hpp"
#include "ksvlibrary/IoHandler/JsonInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapper.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"

namespace {

using namespace KsvLibrary::IoHandler;

// Stands in for standard input: every read returns the fuzz line, whatever the timeout, so the
// parser sees exactly the fuzzer's bytes.
class CannedLine : public IStreamInputHandler {
public:
    explicit CannedLine(std::string line) : line_(std::move(line)) {}
    std::string ReadInput(std::chrono::milliseconds) override { return line_; }

private:
    std::string line_;
};

// The program-like options plus a double, an unsigned and an any-typed option, each with a datakey
// path, so lookup and each type's conversion run on fuzzed values.
std::vector<std::unique_ptr<IKsvCommandOption>> options() {
    using Type = InputValueTypeEnum;
    using Need = OptionRequirementEnum;
    auto specs = ksvtest::ProgramLikeOptions();
    specs.push_back({'r', "ratio", Type::Double, Need::Optional, {"Settings", "Ratio"}});
    specs.push_back({'n', "count", Type::Unsigned, Need::Optional, {"Settings", "Count"}});
    specs.push_back({'a', "any", Type::Any, Need::Optional, {"Capabilities", "deep", "path"}});
    std::vector<std::unique_ptr<IKsvCommandOption>> list;
    for (const auto& spec : specs) list.push_back(ksvtest::MakeOption(spec));
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process and reused for every input.
    static const auto list = options();
    JsonInputParserAdapter adapter(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>(),
                                   std::make_shared<CannedLine>(hvfuzz::text(data, size)),
                                   std::chrono::milliseconds(5000));
    // Rejected input and malformed JSON are expected; any other exception escapes and libFuzzer
    // reports it.
    try {
        // One argument and a null argument vector: there are no command-line words to read.
        adapter.Parse(1, nullptr, list);
    } catch (const XInvalidTestInputError&) {
    } catch (const KsvLibrary::Serialization::XJsonError&) {
    }
    return 0;
}
