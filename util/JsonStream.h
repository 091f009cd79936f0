// Reading one list out of a large JSON document without building the document's tree: the
// list's items are handed over one at a time as they are read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace util {

struct Json;  // util/Json.h

// Reads text as ParseJson does, but each item of the list in the top-level object's first
// member named key goes to each as soon as it is read, and is not kept; the rest of the
// document is checked and dropped. False when the text is not JSON (each may have seen
// items by then).
bool ParseJsonList(std::string_view text, const std::string& key,
                   const std::function<void(Json& item)>& each);

}  // namespace util
