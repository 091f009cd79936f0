// What the session layer keeps while the program runs, in one place that the program owns:
// the running game (core, framebuffer, audio, pacing, ports), the open game controllers, the
// play request, the core's function table and the UI frame the picture is drawn into. The
// session functions and the callbacks given to the core work on the current one. Main
// thread only.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/Game.h"
#include "catalog/SavedState.h"
#include "core/Libretro.h"
#include "platform/GlApi.h"
#include "session/CoreApi.h"

constexpr int kPorts = 4;

// What the core had bound when its frames were done, so that it finds it again after the
// launcher drew over the picture.
struct CoreGlState {
    GLint vertexArray = 0, arrayBuffer = 0, program = 0, activeTexture = GL_TEXTURE0, texture0 = 0;
    GLint viewport[4] = {};
    GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
    GLint framebuffer = 0, unpackAlignment = 4;
    GLboolean blend = GL_FALSE, scissor = GL_FALSE, depth = GL_FALSE;
};

// A message of the core's, shown over the game until it expires (SDL_GetTicks time).
struct GameNotice {
    std::string text;
    uint32_t colour = 0;
    uint32_t expiry = 0;
};

struct RunningGame {
    bool active = false;
    // The core keeps pointers to these strings while it runs.
    std::string cartridgePath, systemFolder, saveFolder;
    retro_hw_render_callback hwRender{};
    GLuint framebuffer = 0, texture = 0;
    SDL_AudioDeviceID audio = 0;
    double framesPerSecond = 60;
    double carry = 0;
    uint64_t lastCounter = 0;
    uint32_t masks[kPorts] = {};
    bool portConnected[kPorts] = {};
    CoreGlState saved;
    int diagnosticFrames = 0;
    GameNotice notice;  // the core's message, drawn over the game until it expires
    // What the saved state is checked against: the BIOS the core loads and the cartridge file.
    std::string biosSha, cartridgeSha;
    std::string statePath;  // where leaving keeps the console's state; empty: nowhere
};

// What the session asks of the UI drawn over its picture: begin a UI frame of the drawable's
// size (the picture goes in after it), put the UI's OpenGL state back when a game ends, show a
// message of the core's (answering how it is shown) and draw it over the game. The UI sits
// above the session, so the program hands these over at start-up; unset, the session only
// draws its picture.
struct WindowUi {
    void (*beginFrame)(int32_t drawableWidth, int32_t drawableHeight) = nullptr;
    void (*applyState)() = nullptr;
    GameNotice (*showMessage)(const char* text) = nullptr;
    void (*drawNotice)(const GameNotice& notice) = nullptr;
};

struct OpenGamepad {
    SDL_GameController* controller;
    SDL_JoystickID instanceId;
    int slot;  // 0 to 3, or -1: plays as player 1 without a port of its own
};

// What the screens lend the session: where a failed start is shown, and the catalog list
// in which the game that ended is looked up.
struct PlayHooks {
    std::function<void(const std::string& error)> showError;
    std::function<bool(const std::string& id, Game& game)> findGame;
};

struct SessionContext {
    RunningGame game;
    int diagnosticLinesWritten = 0;  // for the whole run, not per game
    WindowUi windowUi;
    std::vector<OpenGamepad> gamepads;  // in the order they were opened
    PlayHooks playHooks;
    bool playPending = false;   // a play request waits for its memory card
    std::string currentGameId;  // of the game being played
    int64_t playedMs = 0;       // of the current game, counted by PlayClockTick
    int64_t lastTickMs = -1;    // the previous counted frame; -1: none yet
    StateHeader leftState;      // the state the last game left, as it goes to disk
    std::string leftStateId;    // whose it is; empty when the last game left none
    CoreApi core = BuiltInCore();
};

// Makes the context the one the session works on (null: none).
void SetCurrentSession(SessionContext* context);
// The current context; a session call without one is a programming error and ends the
// program.
SessionContext& CurrentSession();

// The core the next session starts with (the built-in one until replaced).
void UseCore(const CoreApi& core);
const CoreApi& CurrentCore();
