/*
 * Gives address texts one spelling and counts the places each address holds: take() raises a count
 * under the mutex, and the Place it hands out lowers it again through release().
 */
#include "address_places.hpp"

#include <boost/asio/ip/address.hpp>

namespace torvane {

std::string normal_address(const std::string& text) {
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    auto address = ip::make_address(text, error);
    if (error) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

std::optional<AddressPlaces::Place> AddressPlaces::take(const std::string& address) {
    std::lock_guard lock(mutex_);
    std::size_t& count = counts_[address];
    if (count >= per_address_) {
        // With a bound of 0, the lookup above has just created this entry; erasing it keeps
        // refused addresses from filling the map.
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
