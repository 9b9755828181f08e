// The parser of delv's validation trace: the condensed trust chain (one block per name that
// delv fetched, with the signatures, keys, delegation digests and denial records it received),
// the validation status and the time the tool reports.
#include "dns/Delv/Algorithm.hpp"
#include "dns/Delv/Wrapper.hpp"

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace Network_tools {
namespace Delv {

namespace {

// delv's own reports open their line. The same words inside a record (a TXT of the zone,
// quoted on the record's line) are the zone's data.
const std::string resolution_failed = ";; resolution failed:";
const std::string time_marker = ";; time:";

// The whitespace-separated words of one line, read one after another; a word that is not
// there reads as the empty string.
class Tokens {
public:
    explicit Tokens(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        while (in >> word) {
            words_.push_back(word);
        }
    }
    std::string next() { return position_ < words_.size() ? words_[position_++] : std::string(); }
    void skip(std::size_t count) { position_ += count; }
    // The n-th word of the line, counted from 1.
    std::string at(std::size_t n) const { return n >= 1 && n <= words_.size() ? words_[n - 1] : std::string(); }

private:
    std::vector<std::string> words_;
    std::size_t position_ = 0;
};

// A number that is not there or does not start the word reads as 0.
int number_of(const std::string& word) { return static_cast<int>(std::strtol(word.c_str(), nullptr, 10)); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Trace_reader {
public:
    Trace_reader(const std::string& output, TestResult& result) : result_(result) {
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line)) {
            lines_.push_back(line);
        }
    }

    void read() {
        while (next_ < lines_.size()) {
            read_line(lines_[next_++]);
        }
    }

    err_t error = err_t::none;
    std::string error_details;
    std::string chain;

private:
    void read_line(const std::string& line) {
        const bool unsigned_answer = line == "; unsigned answer" || line == "; negative response, unsigned answer";
        // delv reports a proven denial as a failure first ("ncache nxdomain"/"ncache nxrrset"),
        // then validates the proof: a validated denial is a validated chain, not a failure.
        const bool validated_denial = line == "; negative response, fully validated";
        if (unsigned_answer || validated_denial || line == "; fully validated") {
            status_seen_ = true;
        }
        if (validated_denial) {
            error = err_t::none;
            error_details.clear();
            return;
        }
        if (unsigned_answer) {
            error = err_t::answer_unsigned;
            error_details.clear();
            return;
        }
        if (line.starts_with(resolution_failed)) {
            note_resolution_failure(line);
            return;
        }
        Tokens tokens(line);
        if (line.starts_with(time_marker)) {
            read_time(tokens);
        }
        if (status_seen_) {
            return;
        }
        const std::string first = tokens.next();
        if (first == ";;") {
            if (tokens.next() == "fetch:") {
                read_fetch(tokens.next());
            }
        } else if (!first.empty() && first[0] == ';') {
            read_record(first.substr(1), tokens);
        }
    }

    void note_resolution_failure(const std::string& line) {
        error = err_t::resolution_failure;
        error_details = line.size() > 22 ? line.substr(22) : std::string();
    }

    // ";; time: N": the duration the tool reports replaces the one measured around it.
    void read_time(Tokens& tokens) {
        tokens.skip(2);
        result_.add_other_data("hv-delv.test.duration.ms", number_of(tokens.next()), 0, 0);
    }

    void read_fetch(const std::string& fetched) {
        const auto slash = fetched.find('/');
        const std::string name = fetched.substr(0, slash);
        const std::string type = slash == std::string::npos ? fetched : fetched.substr(slash + 1);
        if (name != chain_name_) {
            if (!chain.empty() && no_record_since_header_) {
                chain += "    RRSIG missing";
                if (!fetched_type_.empty()) {
                    chain += " for record " + fetched_type_;
                }
                chain += "\n";
            }
            chain_name_ = name;
            chain += name + "\n";
            key_roles_.clear();
            no_record_since_header_ = true;
        }
        fetched_type_ = type;
    }

    enum class rule_t { rrsig, dnskey, nsec3 };

    // Reads the lines that continue a record (up to its closing parenthesis). Returns false
    // when a resolution failure cut the record short: nothing is written for it then.
    bool read_continuation(rule_t rule, std::string (&fields)[4]) {
        bool first = true;
        while (next_ < lines_.size()) {
            const std::string& line = lines_[next_++];
            if (line.starts_with(resolution_failed)) {
                note_resolution_failure(line);
                return false;
            }
            if (line.starts_with(time_marker)) {
                Tokens fresh(line);
                read_time(fresh);
                continue;
            }
            Tokens tokens(line);
            const bool blank = tokens.at(1).empty();
            const bool closing = contains(line, ")");
            switch (rule) {
                case rule_t::rrsig:
                    if (first) {
                        // expiration, inception, key tag, signer
                        for (int i = 0; i < 4; ++i) {
                            fields[i] = tokens.at(static_cast<std::size_t>(i) + 2);
                        }
                    } else if (blank || closing) {
                        return true;
                    }
                    break;
                case rule_t::dnskey:
                    if (blank) {
                        fields[0].clear();
                        fields[1].clear();
                        return true;
                    }
                    if (closing) {
                        // "; ) ; KSK; alg = ECDSAP256SHA256 ; key id = 6829"
                        fields[0] = tokens.at(4);
                        if (!fields[0].empty()) {
                            fields[0].pop_back();
                        }
                        fields[1] = tokens.at(12);
                        return true;
                    }
                    break;
                case rule_t::nsec3:
                    if (blank || closing) {
                        return true;
                    }
                    break;
            }
            first = false;
        }
        return true;  // the end of the output ends the record with what was read
    }

    void append_record(const std::string& text) {
        chain += "    " + text + "\n";
        no_record_since_header_ = false;
    }

    static std::string algorithm_text(const std::string& algorithm) {
        return Algorithm::to_string(algorithm) + " (" + algorithm + ")";
    }

    void read_record(const std::string& owner, Tokens& tokens) {
        tokens.next();  // TTL
        const std::string record_class = tokens.next();
        const std::string type = tokens.next();
        if (record_class != "IN") {
            return;
        }
        std::string fields[4];
        if (type == "RRSIG") {
            const std::string covered = tokens.next();
            const std::string algorithm = tokens.next();
            if (read_continuation(rule_t::rrsig, fields)) {
                append_record("RRSIG on " + owner + " (" + covered + ") signed by " + fields[3] + " with algorithm " +
                              algorithm_text(algorithm) + " and key tag " + fields[2] + " (expiration: " + fields[0] +
                              ", injection: " + fields[1] + ")");
            }
        } else if (type == "DNSKEY") {
            const std::string flags = tokens.next();
            tokens.next();  // protocol
            const std::string algorithm = tokens.next();
            if (read_continuation(rule_t::dnskey, fields)) {
                const std::string& role = fields[0];
                const std::string& key_tag = fields[1];
                key_roles_[key_tag] = role;
                append_record("DNSKEY on " + owner + " public portion of " + role + " (key tag " + key_tag +
                              ") created with algorithm " + algorithm_text(algorithm) + " and flags " + flags);
            }
        } else if (type == "DS") {
            const std::string key_tag = tokens.next();
            const std::string algorithm = tokens.next();
            const auto role = key_roles_.find(key_tag);
            append_record("DS on " + owner + " with digest of key tag " + key_tag + " (" +
                          (role == key_roles_.end() ? std::string("Unknown") : role->second) +
                          ") created with algorithm " + algorithm_text(algorithm));
        } else if (type == "NSEC") {
            chain += "    NSEC on " + owner + "\n";  // denial of existence: not a signature of the block
        } else if (type == "NSEC3") {
            const std::string hash_algorithm = tokens.next();
            tokens.skip(2);  // flags, iterations
            const std::string salt = tokens.next();
            if (read_continuation(rule_t::nsec3, fields)) {
                append_record("NSEC3 on " + owner + " with hash algorithm " + hash_algorithm + " and SALT field " +
                              salt);
            }
        }
    }

    TestResult& result_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool status_seen_ = false;
    std::string chain_name_;
    std::string fetched_type_;
    bool no_record_since_header_ = true;
    std::map<std::string, std::string> key_roles_;  // key tag -> role word of its DNSKEY
};

}  // namespace

std::string Wrapper::output_to_JSON(const std::string& output) {
    Trace_reader reader(output, test_result);
    reader.read();
    test_result.add_other_data("hv-delv.test.host", parameters.name, 0, 0);
    test_result.add_metric_data("hv-delv.test.trace", output, 0, 0, 0);
    test_result.add_metric_data("hv-delv.test.trust-chain", reader.chain, 0, 0, 0);
    if (reader.error != err_t::none) {
        test_result.add_other_data("common.results.error-code", err_to_string(reader.error), 0, 0);
        if (!reader.error_details.empty()) {
            test_result.add_other_data("common.results.error-details", reader.error_details, 0, 0);
        }
    }
    return test_result.to_string();
}

}  // namespace Delv
}  // namespace Network_tools
