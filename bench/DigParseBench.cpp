// The dig wrapper's own work on one answer: parsing the tool's text into a fresh document and
// writing it out, the DNSSEC trace merged or not. Compare with bench/dig-vs-adapter, which
// times the whole probe against the tool alone.
#include "dns/Delv/Wrapper.hpp"
#include "dns/Dig/Wrapper.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

std::string fixture(const std::string& path) {
    std::ifstream in(std::string(HV_FIXTURES_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void parse(benchmark::State& state, const std::string& file) {
    Network_tools::Logger logger;
    logger.threshold = 5;
    Network_tools::Dig::Parameters parameters;
    parameters.JSON_output = true;
    Network_tools::Dig::Wrapper wrapper(logger, parameters);
    const std::string output = fixture(file);
    for (auto _ : state) {
        wrapper.test_result.initialize_JSON_object();
        wrapper.record_count = 0;
        benchmark::DoNotOptimize(wrapper.output_to_JSON(output));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_ParseAnswer(benchmark::State& state) { parse(state, "dig/noerror.txt"); }
void BM_ParseSignedAnswer(benchmark::State& state) { parse(state, "dig/dnssec.txt"); }

// The delv wrapper's part of a DNSSEC query: the trust chain out of a whole validation trace.
void BM_ParseTrustChain(benchmark::State& state) {
    Network_tools::Logger logger;
    logger.threshold = 5;
    Network_tools::Delv::Parameters parameters;
    parameters.JSON_output = true;
    Network_tools::Delv::Wrapper wrapper(logger, parameters);
    const std::string trace = fixture("delv/fully-validated.txt");
    for (auto _ : state) {
        wrapper.test_result.initialize_JSON_object();
        benchmark::DoNotOptimize(wrapper.output_to_JSON(trace));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * trace.size()));
}

}  // namespace

BENCHMARK(BM_ParseAnswer);
BENCHMARK(BM_ParseSignedAnswer);
BENCHMARK(BM_ParseTrustChain);
BENCHMARK_MAIN();
