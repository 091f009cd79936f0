#include "app/SessionLink.h"

// Will call Play, which syncs the memory card and then starts the session.
void PlayGame(const Game&) {}

// Will return SessionActive().
bool GameRunning() {
    return false;
}

// Will call GatherInput, which builds the four masks from keyboard, gamepads and phones.
PlayerInput GatherPlayerInput() {
    return {};
}

// Will call SessionFrame, which runs the due core frames and draws the picture.
void RunSessionFrame(const PlayerInput&, int, int) {}

// Will call RestoreCoreGlState.
void RestoreGlAfterGame() {}

// Will call EndSession, then GameEnded.
void EndGame() {}

// Will call AssignGamepad with the device index.
void GamepadAdded(int) {}

// Will call ReleaseGamepad with the instance id.
void GamepadRemoved(int) {}

// Will return the number of gamepads the input mapping holds open.
int OpenGamepadCount() {
    return 0;
}
