#pragma once
// How many connections each caller's address holds at once. The one place where connections are
// counted; a connection keeps its place while its request waits for news (http_server.cpp).
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace torvane {

// An address as the server compares and counts it: an IPv4 address mapped into IPv6 is the IPv4
// one; empty when the text is no address.
std::string normal_address(const std::string& text);

class AddressPlaces {
  public:
    explicit AddressPlaces(std::size_t per_address) : per_address_(per_address) {}

    // One place held for an address until it is destroyed.
    class Place {
      public:
        Place(AddressPlaces& places, std::string address) : places_(&places), address_(std::move(address)) {}
        Place(Place&& other) noexcept : places_(other.places_), address_(std::move(other.address_)) {
            other.places_ = nullptr;
        }
        Place& operator=(Place&& other) noexcept {
            if (this == &other) return *this;
            if (places_) places_->release(address_);
            places_ = other.places_;
            address_ = std::move(other.address_);
            other.places_ = nullptr;
            return *this;
        }
        Place(const Place&) = delete;
        ~Place() {
            if (places_) places_->release(address_);
        }
        const std::string& address() const { return address_; }

      private:
        AddressPlaces* places_;
        std::string address_;
    };

    // A place, or none when the address holds all of its places already.
    std::optional<Place> take(const std::string& address);

  private:
    void release(const std::string& address);

    std::size_t per_address_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};

} // namespace torvane
