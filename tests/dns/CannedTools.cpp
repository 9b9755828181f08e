#include "dns/CannedTools.hpp"

#include "blackbox/Sandbox.hpp"
#include "wrapper/Shell.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dnstest {

std::string fixture(const std::string& path) { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/" + path); }

CannedTools::CannedTools() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern ends up naming the new directory;
    // on failure the constructor throws and nothing needs removing.
    std::string pattern = (std::filesystem::temp_directory_path() / "hv-dig-canned.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern + "/";
    // Only the files' existence matters to the wrappers' checks; their text is never run.
    for (const char* tool : {"HV_dig", "HV_delv"}) {
        std::ofstream(dir_ + tool) << "# stands in for the tool's file: the wrappers only examine it\n";
    }
}

CannedTools::~CannedTools() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> CannedTools::commands_of(const std::string& tool) const {
    std::vector<std::string> found;
    for (const auto& command : commands) {
        // A prefix test: the trailing space keeps one tool's name from matching a longer one, and
        // a command with no arguments never matches.
        if (command.rfind(dir_ + tool + " ", 0) == 0) {
            found.push_back(command);
        }
    }
    return found;
}

void CannedTools::install(Network_tools::Wrapper& wrapper) {
    wrapper.launch_command = [this](const std::string& command, Network_tools::pipe_registry& registry) {
        commands.push_back(command);
        // Takes the text between the directory and the first space, so every command must start
        // with dir_; with no space the rest of the command is the tool name.
        const std::string tool = command.substr(dir_.size(), command.find(' ') - dir_.size());
        // operator[] adds an empty queue for a tool that was never given answers, which then
        // prints nothing and exits 0.
        const auto& answers = answers_[tool];
        Canned answer;
        if (!answers.empty()) {
            const std::size_t call = calls_[tool]++;
            // Clamped to the last answer: with three answers the fifth call (call 4) gets
            // answers[2].
            answer = answers[std::min(call, answers.size() - 1)];
        }
        if (!answer.start) {
            // An empty handle with errno set to EMFILE makes the start fail as if descriptors had
            // run out.
            errno = EMFILE;
            return Network_tools::pipe_handle();
        }
        // The output goes through a numbered file (out.1, out.2, ...) that cat prints, so its
        // bytes reach the wrapper without any shell parsing.
        const std::string file = dir_ + "out." + std::to_string(++files_);
        std::ofstream(file) << answer.output;
        // exec makes sleep replace the shell, so the output pipe stays open for 300 s after the
        // text.
        const std::string end = answer.hang ? "; exec sleep 300" : "; exit " + std::to_string(answer.status);
        return Network_tools::launch_bash_command("cat " + Network_tools::shell_quote(file) + end, registry);
    };
    wrapper.machine_nameservers = [this] {
        std::istringstream in(resolv_conf);
        return Network_tools::read_nameservers(in);
    };
    wrapper.resolve_host = [this](const std::string& name, Network_tools::resolution_strategy_t strategy) {
        strategies.push_back(strategy);
        const auto found = hosts.find(name);
        // An unknown name yields a default Address, not an error.
        return found == hosts.end() ? Network_tools::IP::Address() : Network_tools::IP::Address(found->second);
    };
}

Network_tools::Dig::Parameters CannedTools::query(const std::string& name, const std::string& type) const {
    Network_tools::Dig::Parameters p(dir_);
    p.name = name;
    p.query_type = type;
    p.JSON_output = true;
    return p;
}

namespace {

std::string compact(const Network_tools::json::Value& value) { return Network_tools::JSON_to_string(value); }

std::string member(const Network_tools::json::Value& object, const std::string& key) {
    const auto found = object.FindMember(key.c_str());
    return found == object.MemberEnd() ? std::string("<absent>") : compact(found->value);
}

Network_tools::json::Document parsed(const std::string& text) {
    Network_tools::json::Document d;
    d.Parse(text.c_str());
    if (d.HasParseError() || !d.IsObject()) {
        throw std::runtime_error("not a document: " + text);
    }
    return d;
}

}  // namespace

// Parsing once here makes a bad text throw at construction.
Document::Document(const std::string& text) : text_(text) { parsed(text_); }

std::string Document::result(const std::string& key) const {
    const auto d = parsed(text_);
    return member(d["MonitorResults"][0]["OtherData"], key);
}

std::string Document::step(const std::string& key) const {
    const auto d = parsed(text_);
    return member(d["MonitorResults"][0]["StepResults"][0]["OtherData"], key);
}

std::string Document::metric(int index, const std::string& key) const {
    const auto d = parsed(text_);
    const auto& metrics = d["MonitorResults"][0]["StepResults"][0]["Metrics"];
    // Past the end reads as "<absent>": with two metrics, index 2 gives "<absent>".
    if (index >= static_cast<int>(metrics.Size())) {
        return "<absent>";
    }
    return member(metrics[static_cast<rapidjson::SizeType>(index)]["MetricData"], key);
}

int Document::metrics() const {
    const auto d = parsed(text_);
    return static_cast<int>(d["MonitorResults"][0]["StepResults"][0]["Metrics"].Size());
}

}  // namespace dnstest
