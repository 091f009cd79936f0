/*
 * Keeps the current UI context in a file-local pointer; CurrentUi ends the program while it is
 * null.
 */
#include "ui/UiContext.h"

#include <cstdio>
#include <cstdlib>

namespace {

UiContext* current = nullptr;

}  // namespace

void SetCurrentUi(UiContext* context) {
    current = context;
}

UiContext& CurrentUi() {
    if (!current) {
        fprintf(stderr, "UI used without a current UI context\n");
        std::abort();
    }
    return *current;
}
