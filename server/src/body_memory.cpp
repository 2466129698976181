/*
 * One mutex guards both the total and the sums per address. A take checks both bounds before
 * changing either, so a refusal leaves the counts as they were.
 */
#include "body_memory.hpp"

#include <algorithm>

namespace torvane {

MemoryRoom MemoryShares::take(const std::string& address, std::size_t bytes) {
    if (bytes == 0) return MemoryRoom::taken;
    std::lock_guard lock(mutex_);
    // Reaching the bound exactly is allowed: with 100 in all and 60 held, 40 more fit.
    if (held_ + bytes > in_all_) return MemoryRoom::server_full;
    auto found = by_address_.find(address);
    std::size_t before = found == by_address_.end() ? 0 : found->second;
    if (before + bytes > per_address_) return MemoryRoom::address_full;
    held_ += bytes;
    by_address_[address] = before + bytes;
    return MemoryRoom::taken;
}

void MemoryShares::give_back(const std::string& address, std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    held_ -= std::min(held_, bytes);
    auto found = by_address_.find(address);
    if (found == by_address_.end()) return;
    // Erasing spent entries keeps the map to addresses that still hold memory.
    if (found->second <= bytes) {
        by_address_.erase(found);
        return;
    }
    found->second -= bytes;
}

std::size_t MemoryShares::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace torvane
