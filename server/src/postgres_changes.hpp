#pragma once
// Carries committed changes between the server processes of one PostgreSQL database: each
// announces its changes with NOTIFY, and each listens on a session of its own and hands what any
// process announced to its own waiters.
#include "live_changes.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct pg_conn PGconn;

namespace torvane {

class PostgresChanges {
  public:
    PostgresChanges(std::string conninfo, LiveChanges& live);
    ~PostgresChanges();
    PostgresChanges(const PostgresChanges&) = delete;
    PostgresChanges& operator=(const PostgresChanges&) = delete;

    void announce(const ChangeNote& note);

  private:
    void listen();
    bool notify(const std::string& payload);

    std::string conninfo_;
    LiveChanges& live_;
    std::mutex sending_;
    PGconn* sender_ = nullptr;
    std::atomic<bool> stopping_{false};
    // Set once the listening session has subscribed, so that nothing announced later is missed.
    std::atomic<bool> listening_{false};
    std::thread listener_;
};

// The note as NOTIFY's payload, and back.
std::string note_payload(const ChangeNote& note);
ChangeNote note_from_payload(const std::string& payload);

} // namespace torvane
