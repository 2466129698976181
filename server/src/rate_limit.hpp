#pragma once
// Failed attempts are rows in the database, so the limits hold across server processes.
#include "store.hpp"

#include <string>
#include <vector>

namespace torvane {

struct Limit {
    std::string key;
    std::int64_t most = 0;
};

struct Window {
    std::int64_t now = 0;
    std::int64_t length_ms = 0;
    // Where an exhausted limit says what it counts (the part of its key before ':').
    std::vector<std::string>* exhausted = nullptr;
};

// Takes the keys' locks for the rest of the transaction, then counts; call it inside the write
// transaction that also reserves.
bool any_exhausted(Store& store, const std::vector<Limit>& limits, const Window& window);

// Counts a failure against every limit before the secret is checked, so that parallel guesses
// cannot slip past the limit; a correct answer withdraws the reservation.
std::vector<std::string> reserve_failure(Store& store, const std::vector<Limit>& limits,
                                         const Window& window);
void withdraw_failure(Store& store, const std::vector<std::string>& reservation);

} // namespace torvane
