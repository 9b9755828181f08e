#include "traceroute/TraceRun.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "traceroute/Prober.hpp"
#include "traceroute/ReverseNames.hpp"

namespace hvprobe {

namespace {

class TraceRun : public Prober {
public:
    TraceRun(const Options& o, const Address& dst, std::FILE* out) : Prober(o, dst, out) {
        if (!style().numeric) {
            names_ = std::make_unique<ReverseNames>(ReverseNames::system_lookup);
        }
    }

    void run() {
        send_limit_ = o_.max_hops;
        begin(o_.max_hops);
        bool timed_out = false;
        while (!finished_) {
            if (Clock::now() >= deadline_) {
                timed_out = true;
                close_partial_hop();
                break;
            }
            while (flights_.size() < static_cast<std::size_t>(o_.sim_probes) && room_for_probe() && send_next()) {
            }
            // Hop lines waiting for names are looked at again soon; probing goes on meanwhile.
            pump(closed_.empty() ? deadline_ : std::min(deadline_, Clock::now() + name_poll));
            close_hops();
            print_hops();
        }
        // The probing is over: its time is the run's. Names still being looked up are
        // awaited within their own bound, hop line by hop line.
        Summary s = summary(reached_, timed_out);
        probing_over_ = Clock::now();
        while (!closed_.empty()) {
            const Hop& hop = hops_[closed_.front()];
            if (names_) {
                names_->wait(responders(hop), names_until(hop));
            }
            print_hops(true);
        }
        print(summary_lines(s));
    }

private:
    // How long a hop line waits for the names of its responders once its probes are
    // settled, and how often the probing loop looks whether they came.
    static constexpr auto name_wait = std::chrono::seconds(2);
    static constexpr auto name_poll = std::chrono::milliseconds(20);

    struct Hop {
        std::vector<std::optional<ProbeOutcome>> slots;
        std::vector<std::pair<std::size_t, int>> marks;
        Clock::time_point first_sent;
        Clock::time_point last;
        Clock::time_point closed_at;
        bool started = false;
    };

    bool send_next() {
        int ttl;
        std::size_t slot;
        if (!retries_.empty()) {
            std::tie(ttl, slot) = retries_.front();
            retries_.pop_front();
        } else {
            if (next_ttl_ > send_limit_) {
                return false;
            }
            ttl = next_ttl_;
            slot = next_slot_;
            if (++next_slot_ == static_cast<std::size_t>(o_.probes)) {
                next_slot_ = 0;
                ++next_ttl_;
            }
        }
        Hop& hop = hop_at(ttl);
        if (!hop.started) {
            hop.started = true;
            hop.first_sent = Clock::now();
        }
        send_probe(ttl, slot);
        return true;
    }

    Hop& hop_at(int ttl) {
        Hop& hop = hops_[ttl];
        if (hop.slots.empty()) {
            hop.slots.resize(static_cast<std::size_t>(o_.probes));
        }
        return hop;
    }

    void settle(std::uint32_t, const Flight& f, const ProbeOutcome& outcome, Clock::time_point at) override {
        Hop& hop = hop_at(f.ttl);
        hop.slots[f.slot] = outcome;
        hop.last = std::max(hop.last, at);
        if (outcome.destination) {
            send_limit_ = std::min(send_limit_, f.ttl);
        }
        if (names_ && outcome.answered) {
            names_->request(outcome.responder);
        }
    }

    void resend(const Flight& f, int new_mtu) override {
        if (new_mtu > 0) {
            hop_at(f.ttl).marks.emplace_back(f.slot, new_mtu);
        }
        retries_.emplace_front(f.ttl, f.slot);
    }

    // Takes the hops whose probes are all settled, in order, and decides whether the
    // trace ends with them; their lines are printed once their names are known.
    void close_hops() {
        while (!finished_) {
            auto it = hops_.find(next_close_);
            if (it == hops_.end()) {
                return;
            }
            Hop& hop = it->second;
            for (const auto& slot : hop.slots) {
                if (!slot) {
                    return;
                }
            }
            close(next_close_, hop);
            std::size_t answered = 0, marked = 0;
            bool destination = false;
            for (const auto& slot : hop.slots) {
                answered += slot->answered;
                marked += slot->answered && !slot->mark.empty();
                destination = destination || slot->destination;
            }
            if (destination) {
                reached_ = true;
                finished_ = true;
            } else if (answered > 0 && marked == answered) {
                finished_ = true;  // the path ends here with unreachable codes
            } else if (answered == 0) {
                finished_ = ++silent_ >= o_.hop_failures;
            } else {
                silent_ = 0;
            }
            if (next_close_ >= o_.max_hops) {
                finished_ = true;
            }
            if (finished_) {
                take_later_marks(next_close_, hop);
            }
            ++next_close_;
        }
    }

    void close(int ttl, Hop& hop) {
        hop.closed_at = Clock::now();
        closed_.push_back(ttl);
    }

    // The trace ends with hop `ttl`. Probes in flight beyond it (past the destination) may
    // have taught a smaller MTU: its mark goes on this last line, after its probes.
    void take_later_marks(int ttl, Hop& hop) {
        for (auto it = hops_.upper_bound(ttl); it != hops_.end(); ++it) {
            for (const auto& mark : it->second.marks) {
                hop.marks.emplace_back(hop.slots.size(), mark.second);
            }
        }
    }

    // Until when a closed hop line waits for the names of its responders. Where no thread
    // looks them up beside the probing, the run does it itself once the probing is over, so
    // as never to hold up a probe or its time-out: the lines wait for that, and their names
    // are awaited from then on.
    Clock::time_point names_until(const Hop& hop) const {
        if (names_->helped()) {
            return hop.closed_at + name_wait;
        }
        return probing_over_ ? std::max(hop.closed_at, *probing_over_) + name_wait : Clock::time_point::max();
    }

    static std::vector<Address> responders(const Hop& hop) {
        std::vector<Address> out;
        for (const auto& slot : hop.slots) {
            if (slot && slot->answered) {
                out.push_back(slot->responder);
            }
        }
        return out;
    }

    // Prints the closed hop lines, in order, whose names are known or no longer awaited;
    // with `now_or_never` the first one is printed in any case.
    void print_hops(bool now_or_never = false) {
        while (!closed_.empty()) {
            Hop& hop = hops_[closed_.front()];
            if (names_ && !now_or_never && Clock::now() < names_until(hop)) {
                bool known = true;
                for (const auto& a : responders(hop)) {
                    known = known && names_->done(a);
                }
                if (!known) {
                    return;
                }
            }
            now_or_never = false;
            print_hop(closed_.front(), hop);
            closed_.pop_front();
        }
    }

    void print_hop(int ttl, Hop& hop) {
        HopLine line;
        line.number = ttl;
        for (auto& slot : hop.slots) {
            line.probes.push_back(slot.value_or(ProbeOutcome{}));
        }
        line.mtu_marks = hop.marks;
        line.seconds = hop.started ? std::chrono::duration<double>(std::max(hop.last, hop.first_sent) - hop.first_sent).count() : 0;
        ReportStyle st = style();
        if (names_) {
            st.name_of = [this](const Address& a) { return names_->name(a); };
        }
        print(hop_line(line, st));
    }

    // The overall time-out: the hop in progress is shown with what it has.
    void close_partial_hop() {
        auto it = hops_.find(next_close_);
        if (it != hops_.end() && it->second.started) {
            it->second.last = Clock::now();
            close(next_close_, it->second);
            take_later_marks(next_close_, it->second);
        }
    }

    std::map<int, Hop> hops_;
    std::deque<std::pair<int, std::size_t>> retries_;
    std::deque<int> closed_;  // hops settled and decided, their lines not yet printed
    std::unique_ptr<ReverseNames> names_;
    std::optional<Clock::time_point> probing_over_;
    int next_ttl_ = 1;
    std::size_t next_slot_ = 0;
    int next_close_ = 1;
    int send_limit_ = 255;  // no probe beyond the destination's hop or the hop limit
    int silent_ = 0;
    bool finished_ = false;
    bool reached_ = false;
};

}  // namespace

void run_trace(const Options& options, const Address& destination, std::FILE* out) {
    TraceRun(options, destination, out).run();
}

}  // namespace hvprobe
