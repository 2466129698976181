/*
 * Counts admitted places, from enter until the Turn is destroyed, and active hashes, from begin to
 * end, under one mutex. enter refuses at once, while begin blocks as long as running_ hashes are
 * active.
 */
#include "hash_gate.hpp"

#include <algorithm>

namespace torvane {

HashGate::Turn::~Turn() {
    // Null after a move, so only the Turn moved to gives the place back.
    if (gate_) gate_->leave(callers_);
}

std::optional<HashGate::Turn> HashGate::enter(std::vector<std::string> callers) {
    // Sorting puts equal names side by side for unique, so a caller given twice counts once.
    std::sort(callers.begin(), callers.end());
    callers.erase(std::unique(callers.begin(), callers.end()), callers.end());
    std::lock_guard lock(mutex_);
    if (admitted_ >= admitted_most_) return std::nullopt;
    // Every caller is checked before any is counted, so a refusal changes nothing.
    for (const auto& caller : callers) {
        auto found = held_.find(caller);
        if (found != held_.end() && found->second >= share_) return std::nullopt;
    }
    ++admitted_;
    for (const auto& caller : callers)
        ++held_[caller];
    return std::optional<Turn>(std::in_place, *this, std::move(callers));
}

void HashGate::begin() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [this] { return active_ < running_; });
    ++active_;
}

void HashGate::end() {
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    free_.notify_one();
}

void HashGate::leave(const std::vector<std::string>& callers) {
    std::lock_guard lock(mutex_);
    --admitted_;
    for (const auto& caller : callers) {
        auto found = held_.find(caller);
        if (found == held_.end()) continue;
        if (--found->second == 0) held_.erase(found);
    }
}

} // namespace torvane
