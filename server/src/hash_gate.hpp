#pragma once
// PIN hashes are slow on purpose. At most a few run at once and a few more wait; the rest are
// refused at once (answered busy), so hashing can never hold every request thread while syncs wait.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace torvane {

class HashGate {
  public:
    HashGate(std::size_t running, std::size_t waiting)
        : running_(running), admitted_most_(running + waiting) {}

    // A place in line, held until destroyed.
    class Turn {
      public:
        explicit Turn(HashGate& gate) : gate_(&gate) {}
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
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
    };

    // A turn, or none when the line is full.
    std::optional<Turn> enter();

  private:
    void begin();
    void end();
    void leave();

    std::size_t running_;
    std::size_t admitted_most_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::size_t active_ = 0;
    std::size_t admitted_ = 0;
};

} // namespace torvane
