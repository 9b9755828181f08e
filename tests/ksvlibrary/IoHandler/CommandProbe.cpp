// Builds a command like the test programs' and parses this process's real input with it:
// the command line when there is any argument, else one JSON line on standard input.
// Prints "OK <flag>=<value>;..." (sorted), "HELP" and the help text, or "ERROR <text>".

#include "IoHandler/CommandFixtures.hpp"
#include "ksvlibrary/IoHandler/InputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/StreamInputHandlerFactory.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace KsvLibrary::IoHandler;
    try {
        auto adapters = std::make_shared<InputParserAdapterFactory>(
            std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>(),
            std::make_shared<StreamInputHandlerFactory>());
        auto command = ksvtest::MakeCommand(adapters, ksvtest::ProgramLikeOptions(), {'h'});
        command->Parse(argc, argv);
        bool help = false;
        if (command->TryGet('h', help) && help) {
            std::cout << "HELP" << command->GetHelpMessage();
            return 0;
        }
        std::unordered_map<char, std::string> values;
        for (char flag : std::string("utdDh")) {
            std::string value;
            if (command->TryGet(flag, value)) {
                values[flag] = value;
            }
        }
        std::cout << "OK " << ksvtest::Describe(values);
    } catch (std::exception const& error) {
        std::cout << "ERROR " << error.what();
    }
    return 0;
}
