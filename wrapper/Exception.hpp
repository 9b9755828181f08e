#pragma once

#include <exception>
#include <string>

namespace Network_tools {

// The error that travels to the entry point: a message, the tool's error code and,
// when the tool wants it printed, the compact text of the result document.
// Code 0 is reserved for help and version texts.
class exception : public std::exception {
public:
    exception(std::string message, int code, std::string document);
    ~exception() override;

    const char* what() const noexcept override;
    virtual const std::string& error_message() const noexcept;
    virtual int error_code() const noexcept;
    virtual bool need_JSON_output() const noexcept;

private:
    std::string message_;
    int code_;
    std::string document_;
};

}  // namespace Network_tools
