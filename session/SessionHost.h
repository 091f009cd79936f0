// The host side of a game session: one game at a time, played by the libretro core inside
// the launcher window on the main thread. The core renders into a 640 x 360 framebuffer of
// ours with the window's OpenGL context; each display frame runs the core frames that are
// due and blits the picture, scaled to fit, into the window.
#pragma once

#include <cstdint>
#include <string>

#include "session/SessionContext.h"

// Where the picture goes: the UI frame the program hands over at start-up.
void SetWindowUi(WindowUi ui);

// Starts the core on the cartridge. On failure error is "The game could not be loaded."
// and no session runs.
bool StartSession(const std::string& cartridgePath, std::string& error);
bool SessionActive();
// One display frame: the players' button masks (libretro joypad bits), the ports that have
// a device (bit 0 is always taken as set) and the drawable size. Leaves the UI renderer
// ready for an overlay.
void SessionFrame(const uint32_t masks[4], uint32_t connectedPorts, int drawableWidth, int drawableHeight);
// Puts back the core's OpenGL state that SessionFrame saved; call before the buffer swap.
void RestoreCoreGlState();
// Ends the session. When a state path was given (KeepStateOnLeave), the console's state and
// a thumbnail of its last picture go to that file first, written on a thread of its own.
void EndSession();

// Where leaving the running session keeps its state.
void KeepStateOnLeave(const std::string& statePath);
enum class StateResume { Resumed, None, Refused };
// Puts the running console back into the state saved at statePath. None: there is no file;
// Refused: the file is not a state of this BIOS and cartridge, or the console did not take it
// (error says which; the console may then be half restored and the session should restart).
StateResume ResumeSavedState(const std::string& statePath, std::string& error);
// Waits until every state handed over on leaving is on disk; false when one failed.
bool FlushSavedStates();

// The drawing half of SessionFrame: saves the core's OpenGL state, starts a UI frame and
// blits the core's last picture into the window.
void DrawCorePicture(int drawableWidth, int drawableHeight);

// The session's audio device (0 when none is open) and the core's render target.
uint32_t SessionAudioDevice();
uint32_t SessionFramebuffer();
