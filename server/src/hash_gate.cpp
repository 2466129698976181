#include "hash_gate.hpp"

namespace torvane {

HashGate::Turn::~Turn() {
    if (gate_) gate_->leave();
}

std::optional<HashGate::Turn> HashGate::enter() {
    std::lock_guard lock(mutex_);
    if (admitted_ >= admitted_most_) return std::nullopt;
    ++admitted_;
    return std::optional<Turn>(std::in_place, *this);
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

void HashGate::leave() {
    std::lock_guard lock(mutex_);
    --admitted_;
}

} // namespace torvane
