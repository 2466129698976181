#pragma once
// The memory that request bodies being received or handled hold (and, as a second instance, the
// answers being written), in all and per caller's address. A body takes its memory in steps as its
// bytes arrive and an answer gives its back as its pieces go out; a step that would pass either
// bound is refused (the request is answered busy), so that no address holds more than its share
// and announcing a large body holds nothing until its bytes come.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace torvane {

enum class MemoryRoom { taken, server_full, address_full };

class MemoryShares {
  public:
    MemoryShares(std::size_t in_all, std::size_t per_address) : in_all_(in_all), per_address_(per_address) {}

    // Takes `bytes` more for `address`, or nothing when that would pass a bound.
    MemoryRoom take(const std::string& address, std::size_t bytes);
    void give_back(const std::string& address, std::size_t bytes);
    std::size_t held();

  private:
    std::size_t in_all_;
    std::size_t per_address_;
    std::mutex mutex_;
    std::size_t held_ = 0;
    std::unordered_map<std::string, std::size_t> by_address_;
};

} // namespace torvane
