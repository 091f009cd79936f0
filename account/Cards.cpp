#include "account/Cards.h"

namespace cards {

// Without an account there is no copy to fetch: done runs at once, inside the call.
void SyncBefore(const Game&, std::function<void()> done) {
    if (done) done();
}

// Without an account there is nowhere to send the card: done runs at once, inside the call.
void SyncAfter(const Game&, std::function<void()> done) {
    if (done) done();
}

}  // namespace cards
