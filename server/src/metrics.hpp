#pragma once
// Counters for the operator, answered in the Prometheus text format. Labels come only from fixed
// sets (the operations, the limits), never from what a caller sent.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace torvane {

class Metrics {
  public:
    void request(std::string_view operation, int status, double seconds);
    void refusal(std::string_view limit);
    void database_error();
    void commit_batch(int writers);
    std::string text(std::size_t waiting_polls) const;

    static constexpr std::array<double, 12> latency_bounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                           0.5,   1,    2.5,   5,    10,  30};
    static constexpr std::array<double, 7> batch_bounds{1, 2, 4, 8, 16, 32, 64};

  private:
    template <std::size_t N> struct Histogram {
        std::array<std::uint64_t, N + 1> counts{};
        double sum = 0;
        std::uint64_t count = 0;
        void add(const std::array<double, N>& bounds, double value);
    };

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    Histogram<latency_bounds.size()> latency_;
    Histogram<batch_bounds.size()> batches_;
    std::map<std::string, std::uint64_t> refusals_;
    std::uint64_t database_errors_ = 0;
};

} // namespace torvane
