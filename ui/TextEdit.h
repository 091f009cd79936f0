// Editing a one-line UTF-8 text the way desktop text fields do: a caret and a selection, moves
// by character and by word, Home and End, deletion both ways, select-all, copy, cut and paste.
// Offsets are byte offsets that always sit on character boundaries. Plain logic: the caller
// owns the text, the cursor and the clipboard.
#pragma once

#include <SDL2/SDL.h>

#include <cstddef>
#include <functional>
#include <string>

struct TextCursor {
    size_t caret = 0;
    size_t anchor = 0;  // the selection's other end; equal to caret when nothing is selected
    bool HasSelection() const { return caret != anchor; }
    size_t Start() const { return caret < anchor ? caret : anchor; }
    size_t End() const { return caret < anchor ? anchor : caret; }
};

// The boundary before / after a byte offset (clamped to the text).
size_t PreviousCharStart(const std::string& text, size_t offset);
size_t NextCharStart(const std::string& text, size_t offset);
// Where Ctrl+Left / Ctrl+Right land: the start of the word before, the end of the word after.
size_t PreviousWordStart(const std::string& text, size_t offset);
size_t NextWordEnd(const std::string& text, size_t offset);
// Clamps both ends into the text and back onto character boundaries.
void KeepCursorInText(const std::string& text, TextCursor& cursor);

// Replaces the selection (or inserts at the caret) with the given text; the caret ends after it.
void InsertAtCaret(std::string& text, TextCursor& cursor, const std::string& inserted);
// Characters (not bytes) of a UTF-8 text.
size_t CharCount(const std::string& text);
// The start of inserted that fits a text of at most maxChars characters once it replaces the
// selection (0: no limit).
std::string FittingInsert(const std::string& text, const TextCursor& cursor, const std::string& inserted,
                          size_t maxChars);

struct TextKeyResult {
    bool taken = false;   // the key belongs to the text; it must not also navigate
    bool edited = false;  // the text changed
    bool copy = false;    // put copied on the clipboard
    std::string copied;
};

struct TextKeyOptions {
    bool secret = false;                 // a password: never copied or cut
    size_t maxChars = 0;                 // above 0: the text never grows past this many characters
    std::function<std::string()> paste;  // the clipboard's text, read only for Ctrl+V
};

// Applies one key press to a text and its cursor. Keys that are not text keys (Up, Down, Tab,
// Enter, Escape, ...) are not taken.
TextKeyResult ApplyTextKey(const SDL_Keysym& key, std::string& text, TextCursor& cursor,
                           const TextKeyOptions& options);
