#include "core/CoreState.h"

#include "core/CoreLog.h"

namespace core {

CoreState::CoreState() = default;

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
