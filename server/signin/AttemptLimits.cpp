#include "server/signin/AttemptLimits.h"

namespace signin {

namespace {

std::string PairKey(const std::string& address, const std::string& email) {
    // An address holds no line feed, so the first one ends it whatever the email holds.
    return address + "\n" + email;
}

}  // namespace

AttemptLimits::AttemptLimits(AttemptSettings settings)
    : settings_(settings),
      perAddress_(settings.perMinutePerAddress, settings.burstPerAddress),
      perEmailAndAddress_(settings.perMinutePerEmailAndAddress, settings.burstPerEmailAndAddress),
      perEmail_(settings.perMinutePerEmail, settings.burstPerEmail),
      resetsPerEmail_(settings.resetsPerMinutePerEmail, settings.resetBurstPerEmail) {}

bool AttemptLimits::FailedBefore(const std::string& key, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(key);
    if (found == failures_.end()) return false;
    if (nowMs - found->second < settings_.failureMemoryMs) return true;
    failures_.erase(found);
    return false;
}

AttemptLimits::Verdict AttemptLimits::SignIn(const std::string& address, const std::string& email,
                                             int64_t nowMs) {
    const std::string pair = PairKey(address, email);
    if (!perAddress_.Allow(address, nowMs) || !perEmailAndAddress_.Allow(pair, nowMs)) return Verdict::Refuse;
    if (perEmail_.Allow(email, nowMs)) return Verdict::Go;
    // Someone is guessing this email's password from many places. Whoever already guessed wrong
    // from here waits for the email's limit; anyone else, the owner among them, only slows down.
    return FailedBefore(pair, nowMs) ? Verdict::Refuse : Verdict::Slow;
}

void AttemptLimits::Failed(const std::string& address, const std::string& email, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    if (failures_.size() >= settings_.maxFailures) {
        for (auto it = failures_.begin(); it != failures_.end();) {
            it = nowMs - it->second >= settings_.failureMemoryMs ? failures_.erase(it) : std::next(it);
        }
        // Still full: forgetting one costs at most a pause instead of a refusal for that address.
        if (failures_.size() >= settings_.maxFailures) failures_.erase(failures_.begin());
    }
    failures_[PairKey(address, email)] = nowMs;
}

void AttemptLimits::Succeeded(const std::string& address, const std::string& email) {
    std::lock_guard lock(mutex_);
    failures_.erase(PairKey(address, email));
}

bool AttemptLimits::SignUp(const std::string& address, int64_t nowMs) {
    return perAddress_.Allow(address, nowMs);
}

bool AttemptLimits::Reset(const std::string& address, const std::string& email, int64_t nowMs) {
    return perAddress_.Allow(address, nowMs) && resetsPerEmail_.Allow(email, nowMs);
}

}  // namespace signin
