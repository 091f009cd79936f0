#include "app/PhoneLink.h"

// Will call phonepad::Resume.
void ResumePhonePad() {}

// Will return phonepad::Buttons().
uint32_t PhoneButtons() {
    return 0;
}
