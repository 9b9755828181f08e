#pragma once

namespace KsvLibrary::IoHandler {

// How an option's value is read: on the command line a Boolean is a flag without argument,
// every other type takes one; JSON values are turned into text by this type.
enum class InputValueTypeEnum : int {
    Any = 0,
    Unknown = 1,
    Boolean = 2,
    Double = 3,
    Integer = 4,
    String = 5,
    Unsigned = 6,
};

}  // namespace KsvLibrary::IoHandler
