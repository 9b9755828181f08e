// tickwright against a real NTP server: chronyd serving the machine's own clock on loopback
// of the lab's namespace. Its measurements must agree with chrony's own view of its clock.

#include "lab/ntp/ChronyLab.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using nlohmann::json;

// "0.000012345 seconds fast of NTP time" -> -0.012345 ms: how far the server's time is
// ahead of the system clock, which is what the client's offset measures.
double ServerAheadMs(std::string const& systemTime) {
    std::istringstream words(systemTime);
    double seconds = 0;
    std::string unit, direction;
    words >> seconds >> unit >> direction;
    EXPECT_TRUE(direction == "fast" || direction == "slow") << systemTime;
    return (direction == "fast" ? -seconds : seconds) * 1000;
}

double SecondsFieldMs(std::string const& text) { return std::stod(text) * 1000; }

TEST(TickwrightChrony, MeasurementAgreesWithChronysOwnView) {
    REQUIRE_NTP_LAB();
    hvtest::ChronyLab lab;
    // The server's time seconds ahead of the client's: an offset of the wrong sign, or measured
    // against the wrong timestamps, lands far outside the tolerance below.
    lab.shift(3);
    struct Case {
        std::string url;
        std::vector<std::string> extra;
        std::string address;
    };
    for (Case const& c : {Case{"hv-ntp://" + lab.server(), {}, lab.server()},
                          Case{"hv-ntp://[" + lab.server6() + "]:123", {"-6"}, lab.server6()}}) {
        std::vector<std::string> argv = {HV_BIN_DIR "/tickwright", "-u", c.url, "-t", "20", "-i", "chrony"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        hvtest::RunResult const r = lab.run(argv);
        auto const view = lab.tracking();
        ASSERT_EQ(r.status, 0) << r.err;
        json const document = json::parse(r.out);
        json const& step = document["MonitorResults"][0]["StepResults"][0];
        EXPECT_EQ(step["OtherData"], json::object()) << r.out;
        json const& data = step["Metrics"][0]["MetricData"];
        EXPECT_EQ(data["common.results.host.address"], c.address);
        EXPECT_EQ(data["common.test.test-id"], "chrony");

        double const roundTrip = data["hv-ntp.results.metrics.time.round-trip-delay.ms"];
        double const offset = data["hv-ntp.results.metrics.time.local-clock-offset.ms"];
        EXPECT_GE(roundTrip, 0) << r.out;
        EXPECT_LE(roundTrip, data["common.results.metrics.duration.ms"].get<double>() + 1) << r.out;
        // Client and server read the same clock, the server with its offset added; whatever the
        // delays on the way, the offset cannot stray from chrony's own by more than half the
        // round trip (plus the microsecond resolution of our timestamps).
        double const serverAhead = ServerAheadMs(view.at("System time"));
        EXPECT_GT(serverAhead, 1000) << view.at("System time");
        EXPECT_LE(std::fabs(offset - serverAhead), roundTrip / 2 + 0.01) << r.out << "\n" << view.at("System time");
        // A server of its own local stratum reports its own root delay and dispersion; both
        // stay far below a millisecond between the exchange and the report.
        EXPECT_NEAR(data["hv-ntp.results.metrics.time.root-delay.ms"].get<double>(),
                    SecondsFieldMs(view.at("Root delay")), 1.0);
        EXPECT_NEAR(data["hv-ntp.results.metrics.time.root-dispersion.ms"].get<double>(),
                    SecondsFieldMs(view.at("Root dispersion")), 1.0);
    }
}

// The lab answers only on loopback port 123: another port of the same server is silent.
TEST(TickwrightChrony, AnotherPortOfTheServerTimesOut) {
    REQUIRE_NTP_LAB();
    hvtest::ChronyLab lab;
    hvtest::RunResult const r = lab.run({HV_BIN_DIR "/tickwright", "-u", "hv-ntp://" + lab.server() + ":124", "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    json const document = json::parse(r.out);
    EXPECT_EQ(document["MonitorResults"][0]["StepResults"][0]["OtherData"]["common.results.error-code"],
              "common.results.error.other.too-much-time");
}

}  // namespace
