// Starts the pad server on loopback and prints the pairing URL: run by the pairing test
// inside a network namespace it made, so the real adapter reader sees that namespace.
#include <cstdio>
#include <cstdlib>

#include "phonepad/Pairing.h"
#include "phonepad/Server.h"

int main() {
    phonepad::testing::SetListenAddress("127.0.0.1");
    setenv("TESSARON_NO_RELAY", "1", 1);  // no relay on the internet from here
    if (!phonepad::Start()) {
        std::puts("(server did not start)");
        return 1;
    }
    std::puts(phonepad::PairingUrl().c_str());
    return 0;
}
