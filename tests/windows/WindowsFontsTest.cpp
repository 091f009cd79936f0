// The program's font lookup on Windows: its own folder first, then the Windows fonts folder,
// found from WINDIR as the system sets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/Fonts.h"
#include "util/Files.h"

namespace {

// Every candidate of the face starts in the program folder, then all the others are in the
// fonts folder, and there are some of both.
void ExpectProgramFolderThenFontsFolder(const std::vector<std::string>& face, const std::string& program,
                                        const std::string& fonts) {
    size_t i = 0;
    while (i < face.size() && face[i].rfind(program + "/", 0) == 0) ++i;
    EXPECT_GT(i, 0u);
    EXPECT_LT(i, face.size());
    for (; i < face.size(); ++i) EXPECT_EQ(face[i].rfind(fonts, 0), 0u) << face[i];
}

TEST(WindowsFonts, TheWindowsFontsFolderComesAfterTheProgramFolder) {
    const char* saved = std::getenv("WINDIR");
    const std::string before = saved ? saved : "";
    struct Case {
        const char* windir;  // nullptr: unset
        std::string fonts;
    };
    const std::vector<Case> cases = {
        {"D:\\Win", "D:\\Win\\Fonts\\"},
        {"D:\\Win\\", "D:\\Win\\Fonts\\"},
        {nullptr, "C:\\Windows\\Fonts\\"},
    };
    const std::string program = util::ProgramDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windir ? c.windir : "unset");
        ASSERT_EQ(_putenv_s("WINDIR", c.windir ? c.windir : ""), 0);
        const FontFiles files = DefaultFontFiles();
        ExpectProgramFolderThenFontsFolder(files.regular, program, c.fonts);
        ExpectProgramFolderThenFontsFolder(files.bold, program, c.fonts);
        ExpectProgramFolderThenFontsFolder(files.symbols, program, c.fonts);
        EXPECT_EQ(files.regular.at(files.regular.size() - 2), c.fonts + "segoeui.ttf");
    }
    _putenv_s("WINDIR", before.c_str());
}

// The Windows build carries the faces Linux takes from the system, so both draw the same text.
TEST(WindowsFonts, TheProgramFolderCarriesTheFacesItDrawsWith) {
    const FontFiles files = DefaultFontFiles();
    const std::string program = util::ProgramDir();
    struct Case {
        const std::vector<std::string>& face;
        std::string file;
    };
    for (const Case& c : {Case{files.regular, program + "/Inter-Regular.otf"},
                          Case{files.bold, program + "/Inter-SemiBold.otf"},
                          Case{files.symbols, program + "/DejaVuSans.ttf"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_GT(util::FileSize(c.file), 0);
        EXPECT_NE(std::find(c.face.begin(), c.face.end(), c.file), c.face.end());
    }
}

}  // namespace
