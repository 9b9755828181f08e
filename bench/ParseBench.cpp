// The wrappers' own work on the native tools' text, in process: parsing into a fresh result
// document and writing it out. Each parser runs on a real capture and on generated outputs of
// growing size, so that the throughput (bytes per second) and the growth with the input
// (the fitted complexity) both show. Compare with bench/run, which times whole probes.
#include "dns/Delv/Wrapper.hpp"
#include "dns/Dig/Wrapper.hpp"
#include "traceroute/Wrapper.hpp"
#include "wrapper/NameServices.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fixture(const std::string& path) {
    std::ifstream in(std::string(HV_FIXTURES_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Network_tools::Logger& quiet_logger() {
    static Network_tools::Logger logger = [] {
        Network_tools::Logger quiet;
        quiet.threshold = 5;
        return quiet;
    }();
    return logger;
}

// One address (an A record's data) per index, distinct for the first 16 million.
std::string address_of(int index) {
    return "127." + std::to_string((index >> 16) & 255) + "." + std::to_string((index >> 8) & 255) + "." +
           std::to_string(index & 255);
}

// What the native dig prints for an answer of `records` A records (a large round-robin set).
std::string dig_answer(int records) {
    std::string text =
        "\n; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> -u +comment +question -4 +cd +tries=1 +timeout=2 -t a "
        "big.example.test\n;; global options: +cmd\n;; Got answer:\n"
        ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 12649\n"
        ";; flags: qr rd ra cd; QUERY: 1, ANSWER: " +
        std::to_string(records) +
        ", AUTHORITY: 0, ADDITIONAL: 1\n\n;; OPT PSEUDOSECTION:\n; EDNS: version: 0, flags:; udp: 1232\n"
        ";; QUESTION SECTION:\n;big.example.test.\t\tIN\tA\n\n;; ANSWER SECTION:\n";
    for (int i = 0; i < records; ++i) {
        text += "big.example.test.\t300\tIN\tA\t" + address_of(i) + "\n";
    }
    text +=
        "\n;; Query time: 2929 usec\n;; SERVER: 127.0.0.53#53(127.0.0.53) (TCP)\n"
        ";; WHEN: Mon Dec 14 06:14:33 UTC 2026\n;; MSG SIZE  rcvd: " +
        std::to_string(16 * records + 40) + "\n\n";
    return text;
}

// A captured validation trace whose validated answer holds `records` A records.
std::string delv_chain(int records) {
    std::string text = fixture("delv/fully-validated.txt");
    const std::string mark = "; fully validated\n";
    text.erase(text.find(mark) + mark.size());
    for (int i = 0; i < records; ++i) {
        text += "www.secure.test.\t299\tIN\tA\t" + address_of(i) + "\n";
    }
    text +=
        "www.secure.test.\t299\tIN\tRRSIG\tA 13 3 300 20270113051432 20261214051432 65449 secure.test. "
        "OBQezd9LUtmnuRpNm8uQU8I9XDBrGSPRxbPL2p8bnHimypYRBNvq6Ahr HGpJvPKpNIy86zfxl82Xw2/A3mKdCQ==\n";
    return text;
}

// What the probing tool prints for a numeric ICMP trace of `hops` hops, three probes each, the
// last hop being the destination.
std::string trace(int hops) {
    std::string text = "traceroute to 10.71.3.2 (10.71.3.2), 30 hops max, 60 byte packets\n";
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string address = hop == hops ? "10.71.3.2" : "10.71." + std::to_string(hop) + ".1";
        const std::string hop_text = std::to_string(hop);
        text += (hop < 10 ? " " : "") + hop_text + "  " + address;
        for (int probe = 0; probe < 3; ++probe) {
            text += "  " + std::to_string(hop) + "." + std::to_string(100 + 37 * probe) + " ms";
        }
        text += "  D=0.00" + std::to_string(1000 + hop) + "\n";
    }
    text += "DestinationReached: true\nTimedout: false\nDuration: 3.101\n";
    return text;
}

void parse_dig(benchmark::State& state, const std::string& output) {
    Network_tools::Dig::Parameters parameters;
    parameters.JSON_output = true;
    Network_tools::Dig::Wrapper wrapper(quiet_logger(), parameters);
    for (auto _ : state) {
        wrapper.test_result.initialize_JSON_object();
        wrapper.record_count = 0;
        benchmark::DoNotOptimize(wrapper.output_to_JSON(output));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void parse_delv(benchmark::State& state, const std::string& trace) {
    Network_tools::Delv::Parameters parameters;
    parameters.JSON_output = true;
    Network_tools::Delv::Wrapper wrapper(quiet_logger(), parameters);
    for (auto _ : state) {
        wrapper.test_result.initialize_JSON_object();
        benchmark::DoNotOptimize(wrapper.output_to_JSON(trace));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * trace.size()));
}

void BM_DigAnswer(benchmark::State& state) { parse_dig(state, fixture("dig/noerror.txt")); }
void BM_DigSignedAnswer(benchmark::State& state) { parse_dig(state, fixture("dig/dnssec.txt")); }
void BM_DigRecords(benchmark::State& state) {
    parse_dig(state, dig_answer(static_cast<int>(state.range(0))));
    state.SetComplexityN(state.range(0));
}

// The delv wrapper's part of a DNSSEC query: the trust chain out of a whole validation trace.
void BM_DelvTrustChain(benchmark::State& state) { parse_delv(state, fixture("delv/fully-validated.txt")); }
void BM_DelvChainRecords(benchmark::State& state) {
    parse_delv(state, delv_chain(static_cast<int>(state.range(0))));
    state.SetComplexityN(state.range(0));
}

// The traceroute wrapper's part of a trace: one step per hop, one metric per probe.
void BM_TraceHops(benchmark::State& state) {
    Network_tools::Traceroute::Parameters parameters;
    parameters.JSON_output = true;
    parameters.host = "10.71.3.2";
    parameters.given_host = "h2.test";
    parameters.protocol = Network_tools::protocol_t::icmp;
    parameters.resolve_hop_names = false;
    Network_tools::Traceroute::Wrapper wrapper(quiet_logger(), parameters);
    const std::string output = trace(static_cast<int>(state.range(0)));
    wrapper.test_result.initialize_JSON_object();
    wrapper.start_time = Network_tools::system_now();
    const std::string document = wrapper.output_to_JSON(output);
    if (document.find("10.71." + std::to_string(state.range(0) - 1) + ".1") == std::string::npos &&
        state.range(0) > 1) {
        state.SkipWithError("the trace was not read to its last hops");
        return;
    }
    for (auto _ : state) {
        wrapper.test_result.initialize_JSON_object();
        wrapper.start_time = Network_tools::system_now();
        benchmark::DoNotOptimize(wrapper.output_to_JSON(output));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_DigAnswer);
BENCHMARK(BM_DigSignedAnswer);
BENCHMARK(BM_DigRecords)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_DelvTrustChain);
BENCHMARK(BM_DelvChainRecords)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_TraceHops)->Arg(5)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK_MAIN();
