#pragma once
// Sync requests that wait for news. A request with nothing to answer is parked (by the HTTP layer,
// holding no thread and no database connection) until a change that concerns its account
// commits, its time is up, or the server stops. Waits are kept per service, so that a change
// looks only at its own service's waits, and a service holds a bounded number of them. Committed changes are
// announced here; by default they reach this process's waiters at once, and with a relay (PostgreSQL's
// NOTIFY) they go to every server process on the database, whose listeners deliver them.
#include "change_note.hpp"
#include "scope.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvane {

// What a parked request waits for: news in its service after `rev` that its scope sees.
struct LiveWait {
    std::string church;
    std::int64_t rev = 0;
    AccountScope scope;
    std::chrono::milliseconds longest{0};
    // looks() when the request began: news of unknown revision since then (an account stopped
    // or its scope changed after its token was read) may not be missed.
    std::uint64_t looks = 0;
};

class LiveChanges {
  public:
    explicit LiveChanges(std::size_t waits_per_service = 500) : waits_per_service_(waits_per_service) {}

    using Relay = std::function<void(const ChangeNote&)>;
    using Wake = std::function<void()>;

    void relay_through(Relay relay) { relay_ = std::move(relay); }
    // Called once a transaction's changes are durable.
    void announce(const ChangeNote& note);
    // Wakes the waiters the note concerns; remembers the service's revision for later waits.
    void deliver(const ChangeNote& note);

    // Registered while it lives; `wake` runs once, on any thread.
    class Waiter {
      public:
        Waiter(LiveChanges& live, std::string church, std::uint64_t id)
            : live_(&live), church_(std::move(church)), id_(id) {}
        Waiter(Waiter&& other) noexcept
            : live_(other.live_), church_(std::move(other.church_)), id_(other.id_) {
            other.live_ = nullptr;
        }
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        ~Waiter() {
            if (live_) live_->forget(church_, id_);
        }

      private:
        LiveChanges* live_;
        std::string church_;
        std::uint64_t id_;
    };
    // Wakes at once when news after wait.rev came already, or when waits have ended; none (and no
    // wake) when the service holds its most waits already.
    std::optional<Waiter> wait(const LiveWait& wait, Wake wake);

    // Wakes every waiter, and every later one at once: the server is stopping.
    void end_waits();
    bool ended();
    std::size_t waiting();
    // How many notes of unknown revision have been delivered; read before a request reads its
    // account, so that a wait registered after such a note wakes at once.
    std::uint64_t looks();

  private:
    struct Entry {
        std::int64_t rev = 0;
        AccountScope scope;
        Wake wake;
    };
    using Entries = std::map<std::uint64_t, Entry>;
    static bool concerns(const ChangeNote& note, const Entry& entry);
    // Takes the wakes of the entries the note concerns out of them.
    void take_woken(const ChangeNote& note, Entries& entries, std::vector<Wake>& woken);
    void forget(const std::string& church, std::uint64_t id);

    std::size_t waits_per_service_;
    Relay relay_;
    std::mutex mutex_;
    bool ended_ = false;
    std::uint64_t next_id_ = 1;
    // The waits of each service that has any, and how many in all.
    std::unordered_map<std::string, Entries> services_;
    std::size_t waiting_ = 0;
    std::uint64_t looks_ = 0;
    // The newest revision announced per service, so that a wait registered just after a change
    // committed still hears of it.
    std::unordered_map<std::string, std::int64_t> latest_;
};

} // namespace torvane
