#pragma once
// PIN hashes are slow on purpose. At most a few run at once and a few more wait; the rest are
// refused at once (answered busy), so hashing can never hold every request thread while syncs wait.
// Each caller (an address, an account) holds at most a share of those places, so that one
// caller's parallel calls leave room for everyone else's.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

class HashGate {
  public:
    // share 0: a quarter of the places, at least one.
    HashGate(std::size_t running, std::size_t waiting, std::size_t share = 0)
        : running_(running), admitted_most_(running + waiting),
          share_(share ? share : std::max<std::size_t>(1, (running + waiting) / 4)) {}

    std::size_t share() const { return share_; }

    // A place in line, held until destroyed.
    class Turn {
      public:
        Turn(HashGate& gate, std::vector<std::string> callers) : gate_(&gate), callers_(std::move(callers)) {}
        Turn(Turn&& other) noexcept : gate_(other.gate_), callers_(std::move(other.callers_)) {
            other.gate_ = nullptr;
        }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

        // Runs one hash when a hashing place is free.
        template <class Work> auto run(Work&& work) {
            gate_->begin();
            struct End {
                HashGate* gate;
                ~End() { gate->end(); }
            } end{gate_};
            return work();
        }

      private:
        HashGate* gate_;
        std::vector<std::string> callers_;
    };

    // A turn, or none when the line is full or one of the callers holds its whole share.
    std::optional<Turn> enter(std::vector<std::string> callers);

  private:
    void begin();
    void end();
    void leave(const std::vector<std::string>& callers);

    std::size_t running_;
    std::size_t admitted_most_;
    std::size_t share_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::size_t active_ = 0;
    std::size_t admitted_ = 0;
    std::map<std::string, std::size_t> held_;
};

} // namespace torvane
