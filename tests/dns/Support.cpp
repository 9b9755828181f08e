/*
 * Builds a null-ended argv over owned strings, program first, and turns text into an end-anchored
 * regular expression.
 */
#include "dns/Support.hpp"

namespace dnstest {

Args::Args(std::vector<std::string> words, std::string program) : words_(std::move(words)) {
    words_.insert(words_.begin(), std::move(program));
    for (auto& w : words_) {
        pointers_.push_back(w.data());
    }
    pointers_.push_back(nullptr);
}

std::string ends_with(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Metacharacters get a backslash, so "1.2" becomes the pattern "1\.2$".
        if (std::string(".[](){}*+?^$|\\").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

}  // namespace dnstest
