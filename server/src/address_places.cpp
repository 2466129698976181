#include "address_places.hpp"

namespace torvane {

std::optional<AddressPlaces::Place> AddressPlaces::take(const std::string& address) {
    std::lock_guard lock(mutex_);
    std::size_t& count = counts_[address];
    if (count >= per_address_) {
        if (count == 0) counts_.erase(address);
        return std::nullopt;
    }
    ++count;
    return std::optional<Place>(std::in_place, *this, address);
}

void AddressPlaces::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(address);
    if (found == counts_.end()) return;
    if (--found->second == 0) counts_.erase(found);
}

} // namespace torvane
