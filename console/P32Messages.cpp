#include "console/P32Messages.h"

#include <stdexcept>

namespace P32 {

void P32Messages::Log(const std::string& text) const {
    if (LogFunction) LogFunction(text);
}

void P32Messages::Fail(const std::string& text) const {
    if (FailureFunction) FailureFunction(text);
    // A failure function that returns must still stop the load.
    throw std::runtime_error(text);
}

}  // namespace P32
