#include "app/PhoneLink.h"

#include "phonepad/Server.h"
#include "phonepad/Slots.h"
#include "screens/CatalogView.h"
#include "session/InputMapping.h"

void ResumePhonePad() {
    // The phone screen names the controllers in the player slots; the session keeps that list.
    CurrentScreens().phonePad.links.gamepadName = GamepadName;
    phonepad::Resume();
}

uint32_t PhoneButtons() {
    return phonepad::Buttons();
}
