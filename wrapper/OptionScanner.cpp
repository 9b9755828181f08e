#include "wrapper/OptionScanner.hpp"

namespace Network_tools {

namespace {

std::string cut_at_equals(const char* text) {
    std::string word = text == nullptr ? std::string() : std::string(text);
    auto equals = word.find('=');
    return equals == std::string::npos ? word : word.substr(0, equals);
}

bool is_option_element(const char* text) { return text != nullptr && text[0] == '-' && text[1] != '\0'; }

}  // namespace

Option_scanner::Option_scanner(int argc, char** argv, const char* short_options, const option* long_options)
    : argc_(argc), argv_(argv), short_options_(short_options), long_options_(long_options) {
    // optind 0 makes the scanner start afresh from the first argument, also after an
    // earlier scan in the same process.
    optind = 0;
    opterr = 0;
}

int Option_scanner::next() {
    index_before_ = optind < 1 ? 1 : optind;
    long_index_ = -1;
    current_ = getopt_long(argc_, argv_, short_options_, long_options_, &long_index_);
    index_after_ = optind;
    return current_;
}

std::string Option_scanner::name() const {
    if (long_index_ >= 0) {
        return std::string("--") + long_options_[long_index_].name;
    }
    return std::string("-") + static_cast<char>(current_ == ':' || current_ == '?' ? optopt : current_);
}

// getopt keeps its position inside a group of letters: while letters of the element are
// left, optind still points at it; after its last letter (and after a long option), optind
// has moved past it. Non-options skipped on the way stay between the two positions and
// never begin with '-'.
std::string Option_scanner::element() const {
    if (index_after_ > index_before_ && index_after_ - 1 < argc_ && is_option_element(argv_[index_after_ - 1])) {
        return cut_at_equals(argv_[index_after_ - 1]);
    }
    if (index_after_ < argc_) {
        return cut_at_equals(argv_[index_after_]);
    }
    return cut_at_equals(argv_[argc_ - 1]);
}

std::string Option_scanner::last_word() const {
    if (optarg != nullptr && index_after_ > index_before_ && optarg == argv_[index_after_ - 1]) {
        return cut_at_equals(optarg);  // the option's separate value
    }
    return element();
}

std::vector<std::string> Option_scanner::remaining() const {
    std::vector<std::string> words;
    for (int i = optind; i < argc_; ++i) {
        words.emplace_back(argv_[i]);
    }
    return words;
}

}  // namespace Network_tools
