/*
 * Makes one App's contexts current, then installs the screens.
 */
#include "app/App.h"

#include "screens/ScreenTable.h"

void BindApp(App& app) {
    SetCurrentUi(&app.ui);
    SetCurrentScreens(&app.screens);
    SetCurrentSession(&app.session);
    InstallScreens();
}
