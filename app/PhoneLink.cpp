#include "app/PhoneLink.h"

#include "phonepad/Server.h"
#include "phonepad/Slots.h"

void ResumePhonePad() {
    phonepad::Resume();
}

uint32_t PhoneButtons() {
    return phonepad::Buttons();
}
