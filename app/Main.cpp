#include "app/MainLoop.h"

// Arguments are not used: everything the program needs comes from its folders and the
// environment.
int main(int, char**) {
    return RunTessaron();
}
