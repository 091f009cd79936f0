// The log and failure functions the console's owner supplies. Failing always ends in a
// std::runtime_error carrying the text, even when the owner's function does not throw.
#pragma once

#include <functional>
#include <string>

namespace P32 {

using P32TextFunction = std::function<void(const std::string& text)>;

class P32Messages {
public:
    P32TextFunction LogFunction;      // information lines; nothing is written when unset
    P32TextFunction FailureFunction;  // error lines; may throw itself

    void Log(const std::string& text) const;
    [[noreturn]] void Fail(const std::string& text) const;
};

}  // namespace P32
