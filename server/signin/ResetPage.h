// The pages a password-reset link opens in a browser: the form for the new password and the
// pages that say how it went. Every text placed in them is escaped.
#pragma once

#include <string>

namespace signin {

// The form posting token, password and confirm to /reset, with an optional error message above it.
std::string ResetFormPage(const std::string& token, const std::string& message);
// A page with one message and no form.
std::string ResetMessagePage(const std::string& message);
std::string HtmlEscape(const std::string& text);

}  // namespace signin
