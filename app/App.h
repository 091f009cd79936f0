// Everything the program keeps while it runs, in one place that the start-up code owns:
// the UI context (canvas, GL objects, fonts, images, focus and clicks, toast), the screens'
// context (catalog view, details, downloads, ratings, the services they call), the session's
// (the running game, the controllers, the play request) and the main loop's state. Main
// thread only.
#pragma once

#include "app/LoopState.h"
#include "screens/CatalogView.h"
#include "session/SessionContext.h"
#include "ui/UiContext.h"

struct App {
    UiContext ui;
    ScreensContext screens;
    SessionContext session;
    LoopState loop;
};

// Makes the app's contexts the current ones and hands the UI its screen table.
void BindApp(App& app);
