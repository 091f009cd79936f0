// Reading one list out of a large JSON document without building the document's tree: the
// list's items are handed over one at a time as they are read, and the document itself need
// not be in memory whole.
#pragma once

#include <cstddef>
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

// Copies up to size bytes of a document's text into buffer and returns how many; 0 once the
// text has ended.
using JsonSource = std::function<size_t(char* buffer, size_t size)>;
// The same, the text taken from source a piece at a time as the reader gets to it: what is
// held is one piece and the item being read, never the whole text. The results are those of
// the text read whole; source is not asked for more once the top-level value has ended.
bool ParseJsonList(const JsonSource& source, const std::string& key,
                   const std::function<void(Json& item)>& each);

}  // namespace util
