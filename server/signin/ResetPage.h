// The pages a password-reset link opens in a browser: the form for the new password and the
// pages that say how it went. Every text placed in them is escaped.
#pragma once

#include <string>

namespace signin {

// What a reset link opens: its token is after "#", which browsers never send to a server (nor
// to a log), so the page's script reads it and posts it to /reset, which answers with the form.
// missing is the message shown when the link has no token.
std::string ResetOpeningPage(const std::string& missing);
// That script, served at /reset.js.
std::string ResetScript();
// The form posting token, password and confirm to /reset, with an optional error message above it.
std::string ResetFormPage(const std::string& token, const std::string& message);
// A page with one message and no form.
std::string ResetMessagePage(const std::string& message);
std::string HtmlEscape(const std::string& text);

}  // namespace signin
