/*
 * Counts attempts per key inside a sliding time window. A caller first asks whether a limit is
 * used up, which also locks the keys, then reserves one attempt per limit, and may later withdraw
 * those by their ids.
 */
#include "rate_limit.hpp"

#include "crypto.hpp"

#include <algorithm>

namespace torvane {

bool any_exhausted(Store& store, const std::vector<Limit>& limits, const Window& window) {
    // Locks in one order everywhere, so that two calls sharing keys cannot wait on each other.
    std::vector<std::string> keys;
    for (const auto& limit : limits)
        keys.push_back(limit.key);
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys)
        store.lock_key(key);
    // With `most` 5, five attempts inside the window refuse the sixth. The first exhausted limit
    // ends the search, so at most one name is reported.
    for (const auto& limit : limits)
        if (store.attempts_since(limit.key, window.now - window.length_ms) >= limit.most) {
            // A key "register-address:x" is reported as "register-address"; a key without a colon
            // is reported whole.
            if (window.exhausted) window.exhausted->push_back(limit.key.substr(0, limit.key.find(':')));
            return true;
        }
    return false;
}

std::vector<std::string> reserve_failure(Store& store, const std::vector<Limit>& limits,
                                         const Window& window) {
    std::vector<std::string> reservation;
    for (const auto& limit : limits) {
        // Attempts that have left the window no longer count, so they are cleared here as new ones
        // arrive.
        store.forget_attempts_before(limit.key, window.now - window.length_ms);
        std::string id = new_id("at");
        store.add_attempt(id, limit.key, window.now);
        reservation.push_back(std::move(id));
    }
    return reservation;
}

void withdraw_failure(Store& store, const std::vector<std::string>& reservation) {
    for (const auto& id : reservation)
        store.remove_attempt(id);
}

} // namespace torvane
