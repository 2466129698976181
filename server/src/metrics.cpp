/*
 * Counts requests, refusals, database errors and commit batches in memory and renders them as
 * Prometheus text. The recording methods and the rendering take the same mutex, so a scrape sees a
 * histogram's buckets, sum and count from the same moment. Buckets are stored separately and added
 * up only when written.
 */
#include "metrics.hpp"

#include <sstream>

namespace torvane {

// A value equal to a bound belongs to that bound's bucket, as the "le" label demands: with bounds
// 1, 2 and 4, a 2 lands in bucket 1. A value above the last bound lands in bucket N, so counts
// needs N + 1 slots.
template <std::size_t N> void Metrics::Histogram<N>::add(const std::array<double, N>& bounds, double value) {
    std::size_t bucket = 0;
    while (bucket < N && value > bounds[bucket])
        ++bucket;
    ++counts[bucket];
    sum += value;
    ++count;
}

void Metrics::request(std::string_view operation, int status, double seconds) {
    std::lock_guard lock(mutex_);
    // A new pair of operation and status starts at zero, so its line first appears in the text
    // with its first request.
    ++requests_[{std::string(operation), status}];
    latency_.add(latency_bounds, seconds);
}

void Metrics::refusal(std::string_view limit) {
    std::lock_guard lock(mutex_);
    ++refusals_[std::string(limit)];
}

void Metrics::database_error() {
    std::lock_guard lock(mutex_);
    ++database_errors_;
}

void Metrics::commit_batch(int writers) {
    std::lock_guard lock(mutex_);
    batches_.add(batch_bounds, writers);
}

namespace {

template <class Counts, class Bounds>
void write_histogram(std::ostringstream& out, const std::string& name, const Counts& counts,
                     const Bounds& bounds, double sum, std::uint64_t count) {
    // Prometheus buckets are cumulative: stored counts 3, 2, 1 are written as 3, 5, 6.
    std::uint64_t running = 0;
    for (std::size_t index = 0; index < bounds.size(); ++index) {
        running += counts[index];
        out << name << "_bucket{le=\"" << bounds[index] << "\"} " << running << '\n';
    }
    // The total count also covers values above the last bound, which the loop never reaches.
    out << name << "_bucket{le=\"+Inf\"} " << count << '\n';
    out << name << "_sum " << sum << '\n' << name << "_count " << count << '\n';
}

} // namespace

// The number of waiting polls is passed in because it is a current level held elsewhere, not a
// count kept here.
std::string Metrics::text(std::size_t waiting_polls) const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "# HELP torvane_requests_total Requests answered, by operation and HTTP status.\n"
           "# TYPE torvane_requests_total counter\n";
    for (const auto& [key, count] : requests_)
        out << "torvane_requests_total{operation=\"" << key.first << "\",status=\"" << key.second << "\"} "
            << count << '\n';
    out << "# HELP torvane_request_seconds Time to answer a request, a long poll's wait left out.\n"
           "# TYPE torvane_request_seconds histogram\n";
    write_histogram(out, "torvane_request_seconds", latency_.counts, latency_bounds, latency_.sum,
                    latency_.count);
    out << "# HELP torvane_waiting_polls Sync requests waiting for news now.\n"
           "# TYPE torvane_waiting_polls gauge\n"
        << "torvane_waiting_polls " << waiting_polls << '\n';
    out << "# HELP torvane_database_errors_total Calls that failed in the database.\n"
           "# TYPE torvane_database_errors_total counter\n"
        << "torvane_database_errors_total " << database_errors_ << '\n';
    out << "# HELP torvane_commit_batch_writers Write transactions committed together.\n"
           "# TYPE torvane_commit_batch_writers histogram\n";
    // The sum is the writers and the count the batches: batches of 1 and 3 give 4 and 2, an
    // average of 2 writers per commit.
    write_histogram(out, "torvane_commit_batch_writers", batches_.counts, batch_bounds, batches_.sum,
                    batches_.count);
    out << "# HELP torvane_refusals_total Calls refused by a limit or lockout, by what the limit counts.\n"
           "# TYPE torvane_refusals_total counter\n";
    for (const auto& [limit, count] : refusals_)
        out << "torvane_refusals_total{limit=\"" << limit << "\"} " << count << '\n';
    return out.str();
}

} // namespace torvane
