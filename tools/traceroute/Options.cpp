/*
 * Turns the command-line words into an Options record. parse_options walks the words, looks each
 * option up in the specs table by letter or long name, finds its value (after '=', glued to a
 * short letter, or in the next word) and hands both to a Parser, which checks the value and sets
 * the field. The Parser keeps flags across calls, so that conflicting options are caught as they
 * come and finish can check rules that span several options once every word is read. The first
 * error ends the walk and is returned in ParseResult.error; an empty error means the options hold.
 */
#include "traceroute/Options.hpp"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace hvprobe {

namespace {

// Only plain decimal digits pass, with no sign or spaces, and at most 9 of them, so strtol stays
// below 10^9 and fits even a 32-bit long. The range is inclusive: "0" fails where low is 1, and
// "007" passes as 7.
std::optional<long> whole_number(const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Digits and at most one dot, with at least one digit, so ".5" and "5." pass while "" and "."
// fail; strtod then reads the whole checked text.
std::optional<double> decimal_number(const std::string& text) {
    int dots = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || dots > 1 || text.size() > 16) {
        return std::nullopt;
    }
    return std::strtod(text.c_str(), nullptr);
}

// One entry per option; find_short and find_long take the first entry that matches.
struct OptionSpec {
    const char* long_name;  // nullptr: short only
    char short_name;        // 0: long only
    bool takes_value;
};

constexpr OptionSpec specs[] = {
    {nullptr, '4', false}, {nullptr, '6', false}, {nullptr, 'I', false}, {nullptr, 'T', false},
    {nullptr, 'e', false}, {nullptr, 'n', false}, {nullptr, 'm', true},  {nullptr, 'q', true},
    {nullptr, 'w', true},  {nullptr, 'H', true},  {nullptr, 'Q', true},  {nullptr, 'p', true},
    {nullptr, 'N', true},  {nullptr, 'z', true},  {nullptr, 'O', true},
    {"tcpdata", 0, false}, {"quic", 0, false}, {"loose-match", 0, false}, {"acc-ecn", 0, false},
    {"mtu", 0, false}, {"version", 'V', false}, {"dscp", 0, true}, {"ecn", 0, true}, {"ping", 0, true},
    {"packet-loss-threshold", 0, true}, {"packet-loss-window-size", 0, true},
};

class Parser {
public:
    explicit Parser(Options& options) : o_(options) {}

    // Returns the error text, or empty on success. The name is built the way the user would write
    // it; an entry with both names is named and dispatched by its long name.
    std::string apply(const OptionSpec& spec, const std::string& value) {
        std::string name = spec.long_name ? std::string("--") + spec.long_name : std::string("-") + spec.short_name;
        auto bad = [&] { return "invalid value '" + value + "' for " + name; };
        auto number = [&](long low, long high, auto& field) -> bool {
            auto v = whole_number(value, low, high);
            if (!v) {
                return false;
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(*v);
            return true;
        };
        // Giving the same method twice is accepted; only a different second method fails. The
        // family lambda below follows the same rule.
        auto protocol = [&](Protocol p) -> std::string {
            if (protocol_set_ && o_.protocol != p) {
                return "only one probing method may be given";
            }
            protocol_set_ = true;
            o_.protocol = p;
            return {};
        };
        auto family = [&](int f) -> std::string {
            if (family_set_ && o_.family != f) {
                return "-4 and -6 exclude each other";
            }
            family_set_ = true;
            o_.family = f;
            return {};
        };
        if (!spec.long_name) {
            switch (spec.short_name) {
            case '4': return family(4);
            case '6': return family(6);
            case 'I': return protocol(Protocol::icmp);
            case 'T': return protocol(Protocol::tcp);
            case 'e': o_.extensions = true; return {};
            case 'n': o_.numeric = true; return {};
            case 'm': return number(1, 255, o_.max_hops) ? "" : bad();
            case 'q': return number(1, 3600000, o_.probes) ? "" : bad();
            case 'H': return number(1, 255, o_.hop_failures) ? "" : bad();
            case 'Q': return number(1, 3600, o_.total_timeout) ? "" : bad();
            // port_given is set before the value is checked, but a bad value makes the whole parse
            // fail anyway.
            case 'p': o_.port_given = true; return number(1, 65535, o_.port) ? "" : bad();
            case 'N': return number(1, 32, o_.sim_probes) ? "" : bad();
            case 'O':
                if (value != "fix_dest_port") {
                    return bad();
                }
                o_.fix_dest_port = true;
                return {};
            case 'z': {
                // Up to 10 the value is seconds, above it milliseconds.
                auto v = decimal_number(value);
                if (!v) {
                    return bad();
                }
                // Example: "5" gives 5000 ms, "10" gives 10000 ms, "11" gives 11 ms, and "0.0005"
                // gives 0.5 ms, which the 1 to 30000 ms range then rejects.
                double ms = *v > 10 ? *v : *v * 1000.0;
                if (ms < 1 || ms > 30000) {
                    return bad();
                }
                o_.spacing_ms = ms;
                spacing_set_ = true;
                return {};
            }
            case 'w': return wait(value) ? "" : bad();
            }
        }
        // Entries with a long name reach this point even when they also have a letter, so -V is
        // handled by the "version" test.
        std::string l = spec.long_name;
        if (l == "tcpdata") return protocol(Protocol::tcp_session);
        if (l == "quic") return protocol(Protocol::quic);
        if (l == "loose-match") { o_.loose_match = true; return {}; }
        if (l == "acc-ecn") { o_.acc_ecn = true; return {}; }
        if (l == "mtu") { o_.mtu = true; return {}; }
        if (l == "version") { o_.version = true; return {}; }
        if (l == "dscp") return number(0, 63, o_.dscp) ? "" : bad();
        if (l == "ecn") return number(0, 3, o_.ecn) ? "" : bad();
        // --ping carries a value, which is stored in ttl and must be 1 to 255.
        if (l == "ping") {
            o_.ping = true;
            return number(1, 255, o_.ttl) ? "" : bad();
        }
        if (l == "packet-loss-threshold") return number(0, 100, o_.loss_threshold) ? "" : bad();
        if (l == "packet-loss-window-size") return number(1, 3600000, o_.loss_window) ? "" : bad();
        return "unknown option " + name;
    }

    // Splits the value at commas into at most three parts; a comma after the third part fails.
    // Example: "5,3" gives max 5, here 3, near 0. "5," and "5,,2" fail, because an empty part is
    // not a whole number.
    bool wait(const std::string& value) {
        // max[,here[,near]]
        std::string parts[3];
        int count = 0;
        std::size_t start = 0;
        while (count < 3) {
            auto comma = value.find(',', start);
            parts[count++] = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
            if (count == 3) {
                return false;
            }
        }
        auto max = whole_number(parts[0], 1, 65);
        auto here = count > 1 ? whole_number(parts[1], 0, 100) : std::optional<long>(0);
        auto near = count > 2 ? whole_number(parts[2], 0, 100) : std::optional<long>(0);
        if (!max || !here || !near) {
            return false;
        }
        o_.wait_max = static_cast<int>(*max);
        o_.wait_here = static_cast<int>(*here);
        o_.wait_near = static_cast<int>(*near);
        return true;
    }

    // Runs once all words are read, so these rules hold whatever order the options came in.
    // --version skips every operand check, and exactly one non-empty host is required.
    std::string finish(std::vector<std::string>& operands) {
        if (o_.version) {
            return {};
        }
        if (operands.empty()) {
            return "no destination host given";
        }
        if (operands.size() > 1) {
            return "extra operand '" + operands[1] + "'";
        }
        o_.host = operands[0];
        if (o_.host.empty()) {
            return "empty destination host";
        }
        // The loss threshold counts as given when it is not negative, and the window when it is
        // above zero.
        if (!o_.ping && (spacing_set_ || o_.loss_threshold >= 0 || o_.loss_window > 0 || o_.fix_dest_port)) {
            return "-z, -O and the packet-loss options need --ping";
        }
        if (!o_.ping && o_.probes > 30) {
            return "at most 30 probes per hop";
        }
        // Under --ping, sim_probes becomes 1 unless -N appeared anywhere on the line, even after
        // --ping.
        if (o_.ping && !seen_sim_) {
            o_.sim_probes = 1;
        }
        return {};
    }

    // Called only from the short-option loop, before apply, so finish can tell an explicit -N from
    // the field's own value.
    void saw(char short_name) {
        if (short_name == 'N') {
            seen_sim_ = true;
        }
    }

private:
    Options& o_;
    bool protocol_set_ = false;
    bool family_set_ = false;
    bool spacing_set_ = false;
    bool seen_sim_ = false;
};

const OptionSpec* find_short(char c) {
    for (const auto& s : specs) {
        if (s.short_name == c) {
            return &s;
        }
    }
    return nullptr;
}

const OptionSpec* find_long(const std::string& name) {
    for (const auto& s : specs) {
        if (s.long_name && name == s.long_name) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

// An explicit port wins; otherwise the port depends on the probing method. The final return covers
// values outside the listed enumerators.
int Options::default_port() const {
    if (port != 0) {
        return port;
    }
    switch (protocol) {
    case Protocol::quic: return 443;
    case Protocol::tcp:
    case Protocol::tcp_session: return 80;
    case Protocol::udp: return 33434;
    case Protocol::icmp: return 0;
    }
    return 0;
}

// A word shorter than two characters or not starting with '-' is an operand, so "-" alone is one,
// and after "--" every word is.
ParseResult parse_options(const std::vector<std::string>& args) {
    ParseResult result;
    Parser parser(result.options);
    std::vector<std::string> operands;
    bool only_operands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string error;
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        // The name runs up to the first '='. A long option that takes a value but has no '=' takes
        // the next word as its value, even if that word starts with '-'.
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* spec = find_long(name);
            if (!spec) {
                result.error = "unknown option " + arg;
                return result;
            }
            std::string value;
            if (spec->takes_value) {
                if (eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    // The pre-increment consumes the next word, so the loop does not read it again
                    // as an operand.
                    value = args[++i];
                } else {
                    result.error = "option --" + name + " needs a value";
                    return result;
                }
            } else if (eq != std::string::npos) {
                result.error = "option --" + name + " takes no value";
                return result;
            }
            error = parser.apply(*spec, value);
        } else {
            // Short options; flags may be grouped, a value may follow directly or as the next word.
            for (std::size_t k = 1; k < arg.size() && error.empty(); ++k) {
                const OptionSpec* spec = find_short(arg[k]);
                if (!spec) {
                    error = std::string("unknown option -") + arg[k];
                    break;
                }
                parser.saw(arg[k]);
                if (!spec->takes_value) {
                    error = parser.apply(*spec, "");
                    continue;
                }
                std::string value;
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    error = std::string("option -") + arg[k] + " needs a value";
                    break;
                }
                error = parser.apply(*spec, value);
                break;
            }
        }
        if (!error.empty()) {
            result.error = error;
            return result;
        }
    }
    result.error = parser.finish(operands);
    return result;
}

}  // namespace hvprobe
