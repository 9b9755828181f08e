#pragma once

// Members that appear twice in one object of a JSON text. Readers disagree about such a
// document (some keep the first member, many the last), so no probe may print one; a DOM
// parser cannot tell, hence a reader that sees every member as it comes.

#include "wrapper/RapidjsonConfig.hpp"

#include <rapidjson/reader.h>

#include <set>
#include <string>
#include <vector>

namespace labtest {

namespace detail {

struct Member_names : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Member_names> {
    std::vector<std::set<std::string>> open;  // the names seen so far in each object still open
    std::vector<std::string> repeated;

    bool StartObject() {
        open.emplace_back();
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        std::string text(name, length);
        if (!open.back().insert(text).second) repeated.push_back(std::move(text));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        open.pop_back();
        return true;
    }
};

}  // namespace detail

// Each name that appears a second time in the same object, in document order; {"<not JSON>"}
// when the text does not parse.
inline std::vector<std::string> duplicate_members(const std::string& json) {
    detail::Member_names names;
    rapidjson::Reader reader;
    rapidjson::StringStream in(json.c_str());
    if (reader.Parse<rapidjson::kParseIterativeFlag>(in, names).IsError()) return {"<not JSON>"};
    return names.repeated;
}

}  // namespace labtest
