/*
 * Builds the HTML and script for the password-reset flow as plain strings. Page wraps each body in
 * one shared document with an inline style sheet, and every caller-supplied text goes through
 * HtmlEscape first. The opening page and its script carry the token out of the link's fragment
 * into a POST, and the form page then carries it again in a hidden field on each later post.
 */
#include "server/signin/ResetPage.h"

namespace signin {

namespace {

// The style sits inline in the head, so whoever serves these pages has to allow inline styles
// (HtmlPage's style-src 'unsafe-inline' does), while scripts can only come from separate files.
std::string Page(const std::string& content) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>Tessaron password</title><style>"
           "body{font-family:sans-serif;background:#15171c;color:#e8e8ec;max-width:26em;margin:3em auto;"
           "padding:0 1em}input{display:block;width:100%;box-sizing:border-box;margin:.3em 0 1em;"
           "padding:.5em;font-size:1em}button{padding:.6em 1.4em;font-size:1em}.error{color:#ff8080}"
           "</style></head><body><h1>Tessaron</h1>" +
           content + "</body></html>\n";
}

}  // namespace

// Replaces the five characters that can end element text or a quoted attribute, either double- or
// single-quoted, so for example a"<b becomes a&quot;&lt;b. All other bytes, UTF-8 included, are
// copied unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ResetFormPage(const std::string& token, const std::string& message) {
    // The error paragraph is added only for a non-empty message, so passing "" gives a bare form.
    std::string error = message.empty() ? "" : "<p class=\"error\">" + HtmlEscape(message) + "</p>";
    // The token goes back in a hidden field so each post, including one after a rejected password,
    // still names the link it came from. minlength and required are browser hints only, and the
    // server repeats the length check.
    return Page("<h2>Choose a new password</h2>" + error +
                "<form method=\"post\" action=\"reset\">"
                "<input type=\"hidden\" name=\"token\" value=\"" +
                HtmlEscape(token) +
                "\"><label>New password<input type=\"password\" name=\"password\" minlength=\"8\" "
                "autocomplete=\"new-password\" required></label>"
                "<label>The same again<input type=\"password\" name=\"confirm\" minlength=\"8\" "
                "autocomplete=\"new-password\" required></label>"
                "<button type=\"submit\">Set the password</button></form>");
}

std::string ResetOpeningPage(const std::string& missing) {
    // The missing-token message is stored in a data attribute rather than an inline script, so the
    // external script can show it under a policy that blocks inline code.
    return Page("<p id=\"note\" data-missing=\"" + HtmlEscape(missing) +
                "\">Opening the link&hellip;</p><noscript><p>This page needs JavaScript to read its "
                "link.</p></noscript><form method=\"post\" action=\"reset\" id=\"open\">"
                "<input type=\"hidden\" name=\"token\"></form><script src=\"reset.js\"></script>");
}

std::string ResetScript() {
    // Takes the token from anywhere in the fragment, up to the next "&". It strips the fragment
    // before doing anything else, shows the data-missing text when there is no token or it is
    // empty, and otherwise decodes the token and submits it alone in the hidden form.
    return "\"use strict\";\n"
           "(function () {\n"
           "  var match = /^#(?:.*&)?token=([^&]*)/.exec(location.hash);\n"
           "  // Out of the address bar and the history as soon as it is read.\n"
           "  history.replaceState(null, \"\", location.pathname + location.search);\n"
           "  var note = document.getElementById(\"note\");\n"
           "  if (!match || !match[1]) { note.textContent = note.getAttribute(\"data-missing\"); return; }\n"
           "  var form = document.getElementById(\"open\");\n"
           "  form.elements.token.value = decodeURIComponent(match[1]);\n"
           "  form.submit();\n"
           "})();\n";
}

std::string ResetMessagePage(const std::string& message) {
    return Page("<p>" + HtmlEscape(message) + "</p>");
}

}  // namespace signin
