// The fonts Debian's packages install: Inter, else DejaVu; symbols from DejaVu and Symbola.
#include "platform/Platform.h"

namespace platform {

SystemFontFiles SystemFonts() {
    const std::string inter = "/usr/share/fonts/opentype/inter/";
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    SystemFontFiles files;
    files.regular = {inter + "Inter-Regular.otf", dejavu + "DejaVuSans.ttf"};
    files.bold = {inter + "Inter-SemiBold.otf", dejavu + "DejaVuSans-Bold.ttf"};
    files.symbols = {dejavu + "DejaVuSans.ttf", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"};
    return files;
}

}  // namespace platform
