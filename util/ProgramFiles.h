// The program's read-only files (BIOS, pad page, logo), wherever this copy keeps them.
#pragma once

#include <string>

namespace util {

// A read-only file of the program by name ("pad.html"): next to the program when it is there
// (a build folder, a portable copy), else in the installed data folder; when neither has it,
// the path next to the program, so failures name the usual place.
std::string ProgramFile(const std::string& name);

}  // namespace util
