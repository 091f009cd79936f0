// How many sign-in, sign-up and reset attempts a client gets, without letting anyone lock a user
// out: strict limits per client address and per (email, address); the email's own limit, across
// addresses, only slows an address that has not failed for that email (a short pause) and
// refuses only the addresses that did. Reset mails have a strict limit per email of their own,
// so guessing a password never stops the owner from asking for a reset. Thread-safe; tables
// bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/common/RateLimiter.h"

namespace signin {

struct AttemptSettings {
    double perMinutePerAddress = 30, burstPerAddress = 30;
    double perMinutePerEmailAndAddress = 10, burstPerEmailAndAddress = 10;
    double perMinutePerEmail = 10, burstPerEmail = 10;  // past it, sign-ins slow down
    double resetsPerMinutePerEmail = 10, resetBurstPerEmail = 10;
    int64_t failureMemoryMs = 3600 * 1000;  // how long a wrong password marks its address
    size_t maxFailures = 100000;
};

class AttemptLimits {
public:
    explicit AttemptLimits(AttemptSettings settings);

    enum class Verdict { Go, Slow, Refuse };
    // A password sign-in for email from address; Slow means go on after a short pause.
    Verdict SignIn(const std::string& address, const std::string& email, int64_t nowMs);
    // A wrong password from address for email, and a right one.
    void Failed(const std::string& address, const std::string& email, int64_t nowMs);
    void Succeeded(const std::string& address, const std::string& email);
    // A sign-up: the address's limit only.
    bool SignUp(const std::string& address, int64_t nowMs);
    // A reset request: the address's limit and the email's mail limit.
    bool Reset(const std::string& address, const std::string& email, int64_t nowMs);

private:
    bool FailedBefore(const std::string& key, int64_t nowMs);

    AttemptSettings settings_;
    server::RateLimiter perAddress_, perEmailAndAddress_, perEmail_, resetsPerEmail_;
    std::mutex mutex_;
    std::unordered_map<std::string, int64_t> failures_;  // (email, address) to its last failure
};

}  // namespace signin
