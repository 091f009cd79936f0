// Fuzz target: the JSON reader, its accessors and the quoting helper.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/Json.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Walk(const util::Json& value) {
    value.Text();
    value.Int();
    Check(value.Size() == value.items.size());
    Check(&value[value.Size()] == &util::JsonNull());
    Check(&value["\x01no such key"] == &util::JsonNull() || value.kind == util::Json::Object);
    for (size_t i = 0; i < value.items.size(); ++i) {
        Check(&value[static_cast<uint64_t>(i)] == &value.items[i]);
        Walk(value.items[i]);
    }
    for (size_t i = 0; i < value.members.size(); ++i) {
        const util::Json& found = value[value.members[i].first];
        // Lookups find the first member with a key, so never a later one.
        Check(&found >= &value.members[0].second);
        Check(&found <= &value.members[i].second);
        Walk(value.members[i].second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    bool ok = false;
    util::Json root = util::ParseJson(text, ok);
    Walk(root);
    if (text.empty()) Check(!ok);

    // Any bytes at all survive being quoted and read back.
    bool quotedOk = false;
    util::Json back = util::ParseJson(util::JsonQuote(text), quotedOk);
    Check(quotedOk && back.kind == util::Json::String && back.text == text);
    return 0;
}
