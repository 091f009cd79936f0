#include "core/CoreState.h"

#include "core/CoreLog.h"
#include "util/Files.h"

namespace core {

CoreState::CoreState() {
    // Memory cards are written like every other file of the program: whole, flushed to disk,
    // then renamed into place.
    console.SetFileWriter([](const std::string& path, const void* data, size_t size) {
        return util::WriteFile(path, data, size);
    });
    // Saved at the end of a frame without the frame waiting for the disk.
    console.SetCardStore(&cardWriter);
}

CoreState::~CoreState() {
    // At exit the OpenGL context may already be gone; the console's destructor must not
    // reach the renderer while it unloads.
    console.SetRendererHooks(P32::P32RendererHooks{});
    // Nor call into a frontend that may be tearing itself down.
    SetFrontendLog(nullptr);
}

CoreState& State() {
    static CoreState state;
    return state;
}

}  // namespace core
