#pragma once

#include <array>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace KsvLibrary::KsvLogger {

// True for types with begin() and end(); texts are not containers here, so they keep the
// ordinary rendering.
template <typename T, typename = void>
struct IsContainer : std::false_type {};

template <typename T>
struct IsContainer<T, std::void_t<decltype(std::begin(std::declval<T const&>())),
                                  decltype(std::end(std::declval<T const&>()))>> : std::true_type {};

template <typename Char, typename Traits, typename Allocator>
struct IsContainer<std::basic_string<Char, Traits, Allocator>> : std::false_type {};

template <typename Char, typename Traits>
struct IsContainer<std::basic_string_view<Char, Traits>> : std::false_type {};

// The text of one value as its stream insertion writes it, Booleans as "true"/"false".
// A null C string is the empty text.
template <typename T>
typename std::enable_if<!IsContainer<T>::value, std::string>::type FlattenedStringRepresentation(T const& value) {
    std::ostringstream stream;
    stream << std::boolalpha;
    if constexpr (std::is_same_v<T, char const*> || std::is_same_v<T, char*>) {
        if (value == nullptr) {
            return {};
        }
    }
    stream << value;
    return stream.str();
}

// Fills each "{}" of `format` with the next argument's text, strictly left to right.
// Inserted text is never searched again; a placeholder without argument becomes
// "[MissingArgument]"; surplus arguments are dropped.
template <typename... Args>
std::string StringFormat(std::string const& format, Args... args) {
    std::array<std::string, sizeof...(Args)> const texts{FlattenedStringRepresentation(args)...};
    std::string output;
    std::size_t used = 0;
    std::size_t position = 0;
    for (std::size_t found = format.find("{}", position); found != std::string::npos;
         found = format.find("{}", position)) {
        output.append(format, position, found - position);
        if (used < texts.size()) {
            output += texts[used++];
        } else {
            output += "[MissingArgument]";
        }
        position = found + 2;
    }
    output.append(format, position, std::string::npos);
    return output;
}

}  // namespace KsvLibrary::KsvLogger
