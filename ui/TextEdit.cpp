/*
 * Implements the editing rules declared in TextEdit.h on a caller-owned string and TextCursor. The
 * boundary and word helpers only compute offsets. KeepCursorInText, InsertAtCaret and the private
 * EraseSelection change the cursor or text. ApplyTextKey first re-clamps the cursor, then maps one
 * SDL key to those helpers and reports through TextKeyResult what the caller must do: stop
 * navigation, note an edit, or fill the clipboard.
 */
#include "ui/TextEdit.h"

#include <algorithm>

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so a boundary is any offset whose byte fails
// this test.
bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool Space(char c) {
    return c == ' ' || c == '\t';
}

// Without extend the anchor follows the caret, which collapses any selection; with extend the
// anchor stays put and the selection grows or shrinks.
void MoveTo(TextCursor& cursor, size_t offset, bool extend) {
    cursor.caret = offset;
    if (!extend) cursor.anchor = offset;
}

// Leaves both ends at the old start, so an empty selection erases nothing and leaves the cursor
// where it was.
void EraseSelection(std::string& text, TextCursor& cursor) {
    const size_t start = cursor.Start();
    text.erase(start, cursor.End() - start);
    cursor.caret = cursor.anchor = start;
}

}  // namespace

size_t PreviousCharStart(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return 0;
    // Steps back one byte, then past continuation bytes: for "é" (bytes C3 A9) at offset 2 it
    // lands on 1, a continuation byte, then on 0.
    --offset;
    while (offset > 0 && Continuation(text[offset])) --offset;
    return offset;
}

size_t NextCharStart(const std::string& text, size_t offset) {
    if (offset >= text.size()) return text.size();
    ++offset;
    while (offset < text.size() && Continuation(text[offset])) ++offset;
    return offset;
}

// First skips spaces, then the word itself: in "ab  cd" offset 6 gives 4, and offset 4 skips two
// spaces and then "ab", giving 0.
size_t PreviousWordStart(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && Space(text[offset - 1])) --offset;
    while (offset > 0 && !Space(text[offset - 1])) --offset;
    return offset;
}

size_t NextWordEnd(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    while (offset < text.size() && Space(text[offset])) ++offset;
    while (offset < text.size() && !Space(text[offset])) ++offset;
    return offset;
}

// The end of the text counts as a boundary, so an offset equal to text.size() is kept; offsets
// inside a character move back to its first byte.
void KeepCursorInText(const std::string& text, TextCursor& cursor) {
    for (size_t* end : {&cursor.caret, &cursor.anchor}) {
        *end = std::min(*end, text.size());
        while (*end > 0 && *end < text.size() && Continuation(text[*end])) --*end;
    }
}

void InsertAtCaret(std::string& text, TextCursor& cursor, const std::string& inserted) {
    EraseSelection(text, cursor);
    // EraseSelection has already moved the caret to the selection start, so the insert replaces
    // the selection.
    text.insert(cursor.caret, inserted);
    cursor.caret = cursor.anchor = cursor.caret + inserted.size();
}

size_t CharCount(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += !Continuation(c);
    return count;
}

std::string FittingInsert(const std::string& text, const TextCursor& cursor, const std::string& inserted,
                          size_t maxChars) {
    if (maxChars == 0) return inserted;
    // The characters that survive once the selection is replaced. Example: 5 characters, 2 of them
    // selected, maxChars 6 gives kept 3, room 3, so at most 3 characters of inserted are used.
    const size_t kept =
        CharCount(text) - CharCount(text.substr(cursor.Start(), cursor.End() - cursor.Start()));
    if (kept >= maxChars) return "";
    size_t room = maxChars - kept, end = 0;
    while (end < inserted.size() && room > 0) {
        end = NextCharStart(inserted, end);
        --room;
    }
    return inserted.substr(0, end);
}

TextKeyResult ApplyTextKey(const SDL_Keysym& key, std::string& text, TextCursor& cursor,
                           const TextKeyOptions& options) {
    // The text may have changed since the cursor was set, so its offsets are made valid before any
    // helper indexes with them.
    KeepCursorInText(text, cursor);
    const bool ctrl = key.mod & KMOD_CTRL, shift = key.mod & KMOD_SHIFT;
    TextKeyResult result;
    result.taken = true;
    switch (key.sym) {
        case SDLK_LEFT:
            if (cursor.HasSelection() && !shift) {
                MoveTo(cursor, cursor.Start(), false);
            } else {
                MoveTo(cursor,
                       ctrl ? PreviousWordStart(text, cursor.caret) : PreviousCharStart(text, cursor.caret),
                       shift);
            }
            break;
        case SDLK_RIGHT:
            if (cursor.HasSelection() && !shift) {
                MoveTo(cursor, cursor.End(), false);
            } else {
                MoveTo(cursor, ctrl ? NextWordEnd(text, cursor.caret) : NextCharStart(text, cursor.caret),
                       shift);
            }
            break;
        case SDLK_HOME:
            MoveTo(cursor, 0, shift);
            break;
        case SDLK_END:
            MoveTo(cursor, text.size(), shift);
            break;
        case SDLK_BACKSPACE:
        case SDLK_DELETE: {
            // With no selection, the character or word next to the caret becomes the selection. At
            // either end of the text it stays empty, so edited is false and nothing is erased.
            if (!cursor.HasSelection()) {
                const bool back = key.sym == SDLK_BACKSPACE;
                size_t other;
                if (back) {
                    other =
                        ctrl ? PreviousWordStart(text, cursor.caret) : PreviousCharStart(text, cursor.caret);
                } else {
                    other = ctrl ? NextWordEnd(text, cursor.caret) : NextCharStart(text, cursor.caret);
                }
                cursor.anchor = other;
            }
            result.edited = cursor.HasSelection();
            EraseSelection(text, cursor);
            break;
        }
        case SDLK_a:
            // Plain letters return an empty result, not taken, so they still arrive as typed text.
            if (!ctrl) return {};
            cursor.anchor = 0;
            cursor.caret = text.size();
            break;
        case SDLK_c:
        case SDLK_x:
            if (!ctrl) return {};
            // A secret field or an empty selection still takes the key but copies nothing.
            if (options.secret || !cursor.HasSelection()) break;
            result.copy = true;
            result.copied = text.substr(cursor.Start(), cursor.End() - cursor.Start());
            if (key.sym == SDLK_x) {
                EraseSelection(text, cursor);
                result.edited = true;
            }
            break;
        case SDLK_v: {
            if (!ctrl) return {};
            if (!options.paste) break;  // a paste is not held to the typing limit
            const std::string pasted = FittingInsert(text, cursor, options.paste(), options.maxChars);
            if (pasted.empty()) break;
            InsertAtCaret(text, cursor, pasted);
            result.edited = true;
            break;
        }
        case SDLK_SPACE:
            break;  // the space arrives as typed text; here it must not press the focused control
        default:
            return {};
    }
    return result;
}
