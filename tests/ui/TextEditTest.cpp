/*
 * Tests ApplyTextKey and KeepCursorInText on fields written in a marked notation. Parse turns a
 * marked string into plain text plus a caret and anchor. Show turns a field back into that
 * notation, so each case compares strings. Key builds the key event, and every case applies one
 * key and then checks the field and the result flags.
 */
#include "ui/TextEdit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only sym and mod are set; the rest of the keysym, such as its scancode, stays zero.
SDL_Keysym Key(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Keysym key{};
    key.sym = sym;
    key.mod = mod;
    return key;
}

// A text with "|" for the caret and "[" "]" around a selection whose caret is at "]" (or "{"
// "}" with the caret at "{"), so a case reads as the field looks.
struct Field {
    // The text without any marks.
    std::string text;
    // Byte offsets into text, caret first, then anchor.
    TextCursor cursor;
};

// A mark is not copied into the text, and its position is the byte count so far. For example,
// "a[b]c" gives "abc" with anchor 1 and caret 2. Without marks, both caret and anchor are 0.
Field Parse(const std::string& marked) {
    Field field;
    size_t caret = 0, anchor = 0;
    for (char c : marked) {
        const size_t at = field.text.size();
        if (c == '|') {
            caret = anchor = at;
        } else if (c == '[' || c == '}') {
            anchor = at;
        } else if (c == ']' || c == '{') {
            caret = at;
        } else {
            field.text += c;
        }
    }
    field.cursor = {caret, anchor};
    return field;
}

// The loop runs to text.size() inclusive so that a mark at the very end is printed. The bracket
// chosen at each end shows where the caret is, so Parse(Show(f)) gives f back.
std::string Show(const Field& field) {
    const TextCursor& c = field.cursor;
    std::string out;
    for (size_t i = 0; i <= field.text.size(); ++i) {
        if (!c.HasSelection() && i == c.caret) out += '|';
        if (c.HasSelection() && i == c.Start()) out += c.caret == i ? '{' : '[';
        if (c.HasSelection() && i == c.End()) out += c.caret == i ? ']' : '}';
        if (i < field.text.size()) out += field.text[i];
    }
    return out;
}

}  // namespace

// Every key here must be taken. The edited flag is true only when the text changed, so Backspace
// at the start reports false.
TEST(TextEdit, KeysMoveSelectAndDelete) {
    struct Case {
        const char* before;
        SDL_Keysym key;
        const char* after;
        bool edited;
    };
    const Case cases[] = {
        {"abc|", Key(SDLK_LEFT), "ab|c", false},
        {"|abc", Key(SDLK_LEFT), "|abc", false},
        {"a|bc", Key(SDLK_RIGHT), "ab|c", false},
        {"abc|", Key(SDLK_RIGHT), "abc|", false},
        {"ab|c", Key(SDLK_HOME), "|abc", false},
        {"a|bc", Key(SDLK_END), "abc|", false},
        {"ab|c", Key(SDLK_HOME, KMOD_LSHIFT), "{ab}c", false},
        {"a|bc", Key(SDLK_RIGHT, KMOD_LSHIFT), "a[b]c", false},
        {"a[b]c", Key(SDLK_RIGHT, KMOD_LSHIFT), "a[bc]", false},
        {"a[bc]", Key(SDLK_LEFT), "a|bc", false},   // Left ends a selection at its start
        {"{ab}c", Key(SDLK_RIGHT), "ab|c", false},  // Right at its end
        {"one two|", Key(SDLK_LEFT, KMOD_LCTRL), "one |two", false},
        {"one |two", Key(SDLK_LEFT, KMOD_LCTRL), "|one two", false},
        {"|one two", Key(SDLK_RIGHT, KMOD_LCTRL), "one| two", false},
        {"one two|", Key(SDLK_a, KMOD_LCTRL), "[one two]", false},
        {"abc|", Key(SDLK_BACKSPACE), "ab|", true},
        {"|abc", Key(SDLK_BACKSPACE), "|abc", false},
        {"a|bc", Key(SDLK_DELETE), "a|c", true},
        {"abc|", Key(SDLK_DELETE), "abc|", false},
        {"a[bc]", Key(SDLK_BACKSPACE), "a|", true},
        {"{ab}c", Key(SDLK_DELETE), "|c", true},
        {"one two  |", Key(SDLK_BACKSPACE, KMOD_LCTRL), "one |", true},
        {"|one two", Key(SDLK_DELETE, KMOD_LCTRL), "| two", true},
        {"ab\xC3\xA9|", Key(SDLK_BACKSPACE), "ab|", true},  // "é" is two bytes, one character
        {"a|\xC3\xA9", Key(SDLK_RIGHT), "a\xC3\xA9|", false},
    };
    for (const Case& c : cases) {
        Field field = Parse(c.before);
        // Default options: no paste source and not a secret field.
        const TextKeyResult result = ApplyTextKey(c.key, field.text, field.cursor, {});
        EXPECT_TRUE(result.taken) << c.before;
        EXPECT_EQ(Show(field), c.after) << c.before;
        EXPECT_EQ(result.edited, c.edited) << c.before;
    }
}

// Ctrl+C reports the copy and leaves the field as it was. Ctrl+X reports the same text and removes
// it. Ctrl+V inserts what options.paste returns in place of the selection.
TEST(TextEdit, ClipboardKeysAndPasswords) {
    TextKeyOptions plain;
    plain.paste = [] { return std::string("XY"); };
    TextKeyOptions secret = plain;
    secret.secret = true;

    Field field = Parse("a[bc]d");
    TextKeyResult result = ApplyTextKey(Key(SDLK_c, KMOD_LCTRL), field.text, field.cursor, plain);
    EXPECT_TRUE(result.copy);
    EXPECT_EQ(result.copied, "bc");
    EXPECT_EQ(Show(field), "a[bc]d");

    // This continues on the field left by the copy, which still has "bc" selected.
    result = ApplyTextKey(Key(SDLK_x, KMOD_LCTRL), field.text, field.cursor, plain);
    EXPECT_EQ(result.copied, "bc");
    EXPECT_EQ(Show(field), "a|d");

    field = Parse("a[bc]d");
    result = ApplyTextKey(Key(SDLK_v, KMOD_LCTRL), field.text, field.cursor, plain);
    EXPECT_TRUE(result.edited);
    EXPECT_EQ(Show(field), "aXY|d") << "a paste replaces the selection";

    // On a secret field the copy and cut keys are still taken, but nothing is copied and the
    // selection stays.
    for (SDL_Keycode sym : {SDLK_c, SDLK_x}) {
        field = Parse("[secret]");
        result = ApplyTextKey(Key(sym, KMOD_LCTRL), field.text, field.cursor, secret);
        EXPECT_TRUE(result.taken);
        EXPECT_FALSE(result.copy) << "a password is never copied or cut";
        EXPECT_EQ(Show(field), "[secret]");
    }
}

// A plain letter is not taken here, but Space is.
TEST(TextEdit, KeysThatAreNotTextKeysNavigate) {
    for (SDL_Keycode sym : {SDLK_UP, SDLK_DOWN, SDLK_TAB, SDLK_RETURN, SDLK_ESCAPE, SDLK_a}) {
        Field field = Parse("ab|");
        EXPECT_FALSE(ApplyTextKey(Key(sym), field.text, field.cursor, {}).taken) << sym;
        EXPECT_EQ(Show(field), "ab|");
    }
    Field field = Parse("ab|");
    EXPECT_TRUE(ApplyTextKey(Key(SDLK_SPACE), field.text, field.cursor, {}).taken)
        << "Space is typed, not pressed";
}

// The caret at 9, past the 3-byte text, moves to the end. The anchor at 2, inside the two bytes of
// "é", moves back to 1, where that character starts.
TEST(TextEdit, ACursorLeftBehindByAShorterTextComesBack) {
    std::string text = "a\xC3\xA9";
    TextCursor cursor{9, 2};  // past the end, and inside "é"
    KeepCursorInText(text, cursor);
    EXPECT_EQ(cursor.caret, 3u);
    EXPECT_EQ(cursor.anchor, 1u);
}
