#pragma once

// Reading the dig tool's output: its lines, and the words of one line. Shared by the output
// parser and by the scan of a failed try.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace Network_tools {
namespace Dig {

// The whitespace-separated words of one line, read one after another, with the place where
// each ends (a record's data is the rest of its line). A word that is not there reads as the
// empty string.
class Tokens {
public:
    explicit Tokens(const std::string& line) {
        std::size_t at = 0;
        while (true) {
            const std::size_t begin = line.find_first_not_of(" \t\r\f\v", at);
            if (begin == std::string::npos) {
                break;
            }
            at = line.find_first_of(" \t\r\f\v", begin);
            if (at == std::string::npos) {
                at = line.size();
            }
            words_.push_back({line.substr(begin, at - begin), at});
        }
    }
    bool empty() const { return words_.empty(); }
    std::size_t size() const { return words_.size(); }
    bool more() const { return next_ < words_.size(); }
    std::string next() { return more() ? words_[next_++].text : std::string(); }
    void skip(std::size_t count) { next_ += count; }
    // Where the word read last ends in the line.
    std::size_t end_of_last() const {
        const std::size_t read = std::min(next_, words_.size());
        return read == 0 ? 0 : words_[read - 1].end;
    }

private:
    struct Word {
        std::string text;
        std::size_t end;
    };
    std::vector<Word> words_;
    std::size_t next_ = 0;
};

// The lines of a text, split at '\n' (kept out of the lines). A last line without its '\n'
// is a line; a text that ends with '\n' has no empty line after it.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

}  // namespace Dig
}  // namespace Network_tools
