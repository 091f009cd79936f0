#include "account/Social.h"

namespace social {

// No server API client exists in this build: events go nowhere.
void Track(const std::string&, const Game&) {}

}  // namespace social
