// The named values of a request body: an HTML form (application/x-www-form-urlencoded) or a JSON
// object, whichever the request carries. Only text values count; the first of a repeated name wins.
#pragma once

#include <map>
#include <string>

namespace signin {

class RequestFields {
public:
    // Reads a JSON object when contentType says JSON (or, without a type, the body starts with "{"),
    // else a form. False when the body is neither (a JSON body that does not parse or is no object).
    bool Read(const std::string& contentType, const std::string& body);
    bool ReadForm(const std::string& body);
    bool ReadJson(const std::string& body);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value, or empty when absent.
    const std::string& Get(const std::string& name) const;

private:
    std::map<std::string, std::string> values_;
};

// %XX and '+' decoded; a '%' without two hex digits stays as it is.
std::string FormDecode(const std::string& text);
// %XX decoded, '+' kept (a path segment).
std::string PercentDecode(const std::string& text);

}  // namespace signin
