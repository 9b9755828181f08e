#include "traceroute/PingRun.hpp"

#include <deque>
#include <map>

#include "traceroute/Findings.hpp"
#include "traceroute/Prober.hpp"

namespace hvprobe {

namespace {

class PingRun : public Prober {
public:
    using Prober::Prober;

    void run() {
        begin(o_.ttl);
        line_start_ = Clock::now();
        // One line holds every probe. It starts at the margin: callers that show it as
        // ping text drop the leading number with the first blank after it.
        print("1");
        bool timed_out = false;
        try {
            timed_out = probe_all(static_cast<std::uint32_t>(o_.probes));
        } catch (const ToolError&) {
            print("\n");  // the failure text goes on a line of its own
            throw;
        }
        finish(timed_out);
    }

private:
    // Sends and settles the probes; true when the overall time-out ended the run.
    bool probe_all(std::uint32_t total) {
        while (settled_ < total && !violation_) {
            auto now = Clock::now();
            if (now >= deadline_) {
                return true;
            }
            // Every send may wait for room in a congested link's queue: the run's time
            // limit is looked at before each one.
            bool no_room = false;
            while (sent_ < total && Clock::now() < deadline_) {
                if (o_.spacing_ms > 0) {
                    auto due = line_start_ + std::chrono::microseconds(static_cast<long long>(o_.spacing_ms * 1000.0 * sent_));
                    if (due > Clock::now()) {
                        next_due_ = due;
                        break;
                    }
                } else if (flights_.size() >= static_cast<std::size_t>(o_.sim_probes)) {
                    break;
                }
                if (!room_for_probe()) {
                    no_room = true;  // the destination has none for it until a probe is settled
                    break;
                }
                send_probe(o_.ttl, sent_++);
            }
            auto until = deadline_;
            if (o_.spacing_ms > 0 && sent_ < total && !no_room) {
                until = std::min(until, next_due_);
            }
            pump(until);
        }
        return false;
    }

    void finish(bool timed_out) {
        HopLine tail;
        tail.seconds = ms_between(line_start_, Clock::now()) / 1000.0;
        std::string end = hop_line(tail, style());
        print(end.substr(end.find("  D=")));
        Summary s = summary(reached_, timed_out);
        s.loss_violation = violation_;
        print(summary_lines(s));
    }

    void settle(std::uint32_t, const Flight& f, const ProbeOutcome& outcome, Clock::time_point) override {
        pending_[f.slot] = outcome;
        // The line lists the probes in the order they were sent.
        for (auto it = pending_.find(settled_); it != pending_.end() && !violation_; it = pending_.find(settled_)) {
            emit(it->second);
            pending_.erase(it);
            ++settled_;
        }
    }

    void resend(const Flight& f, int) override {
        // Ping mode does not discover the path MTU: resend the same probe smaller.
        send_probe(f.ttl, f.slot);
    }

    void emit(const ProbeOutcome& p) {
        reached_ = reached_ || p.destination;
        HopLine one;
        one.probes.push_back(p);
        ReportStyle st = style();
        std::string text = hop_line(one, st);
        // Drop the number and the D= part: only the probe's own tokens.
        text = text.substr(2, text.find("  D=") - 2);
        if (p.answered && p.responder == last_responder_) {
            // Repeat no address: the responder is the one named last.
            auto address = "  " + p.responder.text();
            if (text.rfind(address, 0) == 0) {
                text = text.substr(address.size());
            }
        }
        if (p.answered) {
            last_responder_ = p.responder;
        }
        print(text);
        if (o_.loss_threshold >= 0 && o_.loss_window > 0) {
            const bool lost = lost_to_callers(p, dst_);
            window_.push_back(lost);
            lost_in_window_ += lost;
            if (window_.size() > static_cast<std::size_t>(o_.loss_window)) {
                lost_in_window_ -= window_.front();
                window_.pop_front();
            }
            if (window_.size() == static_cast<std::size_t>(o_.loss_window) && lost_in_window_ > 0 &&
                lost_in_window_ * 100 >= static_cast<long>(o_.loss_threshold) * o_.loss_window) {
                violation_ = true;
            }
        }
    }

    std::map<std::size_t, ProbeOutcome> pending_;
    std::deque<bool> window_;
    long lost_in_window_ = 0;
    std::uint32_t sent_ = 0;
    std::uint32_t settled_ = 0;
    Address last_responder_;
    Clock::time_point line_start_;
    Clock::time_point next_due_;
    bool violation_ = false;
    bool reached_ = false;
};

}  // namespace

void run_ping(const Options& options, const Address& destination, std::FILE* out) {
    PingRun(options, destination, out).run();
}

}  // namespace hvprobe
