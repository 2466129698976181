#include "group_commit.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace torvane {
namespace {
constexpr int most_per_commit = 64;
// A transaction that wrote this many rows (a large push's slice) commits its batch at once: a
// writer queued behind slices then waits for one slice and one commit, not for a batch of them,
// while small writes still share commits.
constexpr std::int64_t large_write_rows = 200;

// The transactions committed together, and how that commit ended. Each member holds it until it
// has read the outcome, so no later batch can make it forget.
struct Batch {
    bool settled = false;
    std::optional<DatabaseError> failure;
};

enum class Grouping { any_writes, one_service };

// A lock given in the order it was asked for. A plain mutex lets a writer that gives the turn
// back take it again at once, so a large push's slices, one after another, kept a small push
// from another service waiting for hundreds of them.
class FairTurn {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        std::uint64_t ticket = next_++;
        served_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        served_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable served_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

// One shared session and the batch open on it. Everything but `waiting` is only touched while
// holding `turn`.
struct Lane {
    explicit Lane(std::unique_ptr<SqlConnection> connection) : handle(std::move(connection)) {}

    std::unique_ptr<SqlConnection> handle;
    FairTurn turn;
    std::atomic<int> waiting{0};
    bool open = false;
    int members = 0;
    // The session's count of rows written when the writer holding the turn began.
    std::int64_t changes_at_turn = 0;
    std::shared_ptr<Batch> batch;
    // With one service per batch: the service of the open batch, empty for a transaction that
    // named none, which commits alone.
    std::string service;
    // Guarded by the writer's `assigning`: the writers given this lane that have not given its
    // turn back yet, and the service of the last of them.
    int holders = 0;
    std::string serving;
};

// FNV-1a, so that a service falls to the same session on every run.
std::size_t service_hash(const std::string& service) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : service) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}
} // namespace

class SharedWriter {
  public:
    SharedWriter(std::vector<std::unique_ptr<SqlConnection>> sessions, Grouping grouping, ServiceClaim claim)
        : grouping(grouping), claim(std::move(claim)) {
        for (auto& session : sessions)
            lanes.push_back(std::make_unique<Lane>(std::move(session)));
    }

    // The lane for a writer of this service: one already serving the service, so that its writes
    // are committed together; else one with nobody on it, its own first; else its own. Services
    // that fell to one lane would otherwise wait for each other's commits.
    Lane& take_lane(const std::string& service) {
        std::lock_guard lock(assigning);
        Lane* own = lanes[service.empty() ? 0 : service_hash(service) % lanes.size()].get();
        Lane* chosen = grouping == Grouping::one_service ? nullptr : own;
        for (const auto& lane : lanes)
            if (!chosen && !service.empty() && lane->holders > 0 && lane->serving == service)
                chosen = lane.get();
        if (!chosen && own->holders == 0) chosen = own;
        for (const auto& lane : lanes)
            if (!chosen && lane->holders == 0) chosen = lane.get();
        if (!chosen) chosen = own;
        ++chosen->holders;
        chosen->serving = service;
        return *chosen;
    }

    void give_back(Lane& lane) {
        std::lock_guard lock(assigning);
        --lane.holders;
    }

    std::vector<std::unique_ptr<Lane>> lanes;
    const Grouping grouping;
    const ServiceClaim claim;
    // Set before any writer runs.
    std::function<void(int)> observer;
    std::mutex assigning;
    // Guards every batch's outcome.
    std::mutex state;
    std::condition_variable settled;
};

std::shared_ptr<SharedWriter> share_for_writes(std::unique_ptr<SqlConnection> connection) {
    std::vector<std::unique_ptr<SqlConnection>> sessions;
    sessions.push_back(std::move(connection));
    return std::make_shared<SharedWriter>(std::move(sessions), Grouping::any_writes, nullptr);
}

std::shared_ptr<SharedWriter>
share_for_writes_by_service(std::vector<std::unique_ptr<SqlConnection>> sessions, ServiceClaim claim) {
    return std::make_shared<SharedWriter>(std::move(sessions), Grouping::one_service, std::move(claim));
}

int writers_queued(const SharedWriter& writer) {
    int waiting = 0;
    for (const auto& lane : writer.lanes)
        waiting += lane->waiting.load();
    return waiting;
}

void observe_batches(SharedWriter& writer, std::function<void(int)> observer) {
    writer.observer = std::move(observer);
}

namespace {

DatabaseError as_database_error(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const DatabaseError& error) {
        return error;
    } catch (const std::exception& error) {
        return DatabaseError(error.what());
    } catch (...) {
        return DatabaseError("the shared write transaction failed");
    }
}

class SharedWriteConnection final : public SqlConnection {
  public:
    SharedWriteConnection(std::unique_ptr<SqlConnection> own, std::shared_ptr<SharedWriter> writer)
        : own_(std::move(own)), writer_(std::move(writer)) {}

    Dialect dialect() const override { return own_->dialect(); }
    std::int64_t changes() const override { return writing_ ? lane_->handle->changes() : own_->changes(); }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        return current().query(sql, params);
    }
    void write(std::string_view sql, const std::vector<SqlParam>& params) override {
        current().write(sql, params);
    }
    void forget_writes() override { current().forget_writes(); }

    void execute_script(std::string_view sql) override { current().execute_script(sql); }

    void begin(TransactionKind kind) override {
        if (kind == TransactionKind::read) {
            own_->begin(TransactionKind::read);
            own_open_ = true;
            return;
        }
        begin_writes_of({});
    }

    void begin_writes_of(const std::string& service) override {
        const bool by_service = writer_->grouping == Grouping::one_service;
        lane_ = &writer_->take_lane(by_service ? service : std::string());
        Lane& lane = *lane_;
        ++lane.waiting;
        turn_ = std::unique_lock(lane.turn);
        --lane.waiting;
        // A batch of another service (or one that commits alone) ends before this one begins.
        if (by_service && lane.open && (lane.service.empty() || lane.service != service))
            settle_batch(std::nullopt);
        try {
            if (!lane.open) {
                lane.batch = std::make_shared<Batch>();
                lane.members = 0;
                lane.service = by_service ? service : std::string();
                lane.handle->begin(TransactionKind::write);
                lane.open = true;
                if (by_service && !service.empty()) writer_->claim(*lane.handle, service);
            }
            lane.handle->write("SAVEPOINT request", {});
            lane.changes_at_turn = lane.handle->changes();
        } catch (...) {
            // Our own work never started; the batch's goes on, unless it was ours and failed.
            std::optional<DatabaseError> lost;
            if (lane.open && lane.members == 0) {
                lost = as_database_error(std::current_exception());
                end_shared_transaction();
            }
            finish_turn(Wait::no, std::move(lost));
            throw;
        }
        writing_ = true;
    }

    // Every writer waits for its batch's commit, even one that changed nothing: what it read in the
    // shared transaction (the service's newest revision, above all) holds only once that commits.
    void commit() override {
        if (!writing_) {
            own_open_ = false;
            own_->commit();
            return;
        }
        lane_->handle->execute_script("RELEASE request");
        writing_ = false;
        finish_turn(Wait::until_settled, std::nullopt);
    }

    void rollback() override {
        if (writing_) {
            writing_ = false;
            std::optional<DatabaseError> lost;
            try {
                lane_->handle->forget_writes();
                lane_->handle->execute_script("ROLLBACK TO request");
                lane_->handle->execute_script("RELEASE request");
            } catch (...) {
                // The shared transaction itself is lost (a broken connection, or an engine that
                // rolled it all back): end it, and fail everyone whose work was in it.
                lost = as_database_error(std::current_exception());
                end_shared_transaction();
            }
            finish_turn(Wait::no, std::move(lost));
            return;
        }
        if (!own_open_) return;
        own_open_ = false;
        own_->rollback();
    }

  private:
    enum class Wait { no, until_settled };

    SqlConnection& current() { return writing_ ? *lane_->handle : *own_; }

    void end_shared_transaction() {
        try {
            lane_->handle->rollback();
        } catch (...) {
        }
        lane_->open = false;
    }

    // Commits the lane's open batch, if any, and tells its members how that ended. `lost` is set
    // when the shared transaction was already ended. Called holding the turn.
    std::optional<DatabaseError> settle_batch(std::optional<DatabaseError> lost) {
        Lane& lane = *lane_;
        std::shared_ptr<Batch> batch = std::move(lane.batch);
        std::optional<DatabaseError> failure = std::move(lost);
        if (lane.open) {
            try {
                lane.handle->commit();
            } catch (...) {
                failure = as_database_error(std::current_exception());
                end_shared_transaction();
            }
            lane.open = false;
        }
        if (writer_->observer && !failure && lane.members > 0) writer_->observer(lane.members);
        lane.members = 0;
        if (batch) {
            std::lock_guard lock(writer_->state);
            batch->failure = failure;
            batch->settled = true;
        }
        writer_->settled.notify_all();
        return failure;
    }

    // Commits the shared transaction when nobody else is queued behind us, else leaves that to
    // the next of the queue; either way, with `until_settled`, returns once the batch's commit
    // has ended and raises its failure. `lost` is set when the shared transaction was already
    // ended. Called holding the turn, which it gives back.
    void finish_turn(Wait wait, std::optional<DatabaseError> lost) {
        Lane& lane = *lane_;
        std::shared_ptr<Batch> batch = lane.batch;
        ++lane.members;
        bool commits_alone = writer_->grouping == Grouping::one_service && lane.service.empty();
        bool full = lane.members >= most_per_commit ||
                    (lane.open && lane.handle->changes() - lane.changes_at_turn >= large_write_rows);
        if (lane.open && !commits_alone && !full && lane.waiting.load() > 0) {
            turn_.unlock();
            writer_->give_back(lane);
            if (wait == Wait::no) return;
            std::unique_lock lock(writer_->state);
            writer_->settled.wait(lock, [&] { return batch->settled; });
            if (batch->failure) throw *batch->failure;
            return;
        }
        std::optional<DatabaseError> failure = settle_batch(std::move(lost));
        turn_.unlock();
        writer_->give_back(lane);
        if (wait == Wait::until_settled && failure) throw *failure;
    }

    std::unique_ptr<SqlConnection> own_;
    std::shared_ptr<SharedWriter> writer_;
    Lane* lane_ = nullptr;
    std::unique_lock<FairTurn> turn_;
    bool writing_ = false;
    bool own_open_ = false;
};

} // namespace

std::unique_ptr<SqlConnection> with_shared_writes(std::unique_ptr<SqlConnection> own,
                                                  std::shared_ptr<SharedWriter> writer) {
    return std::make_unique<SharedWriteConnection>(std::move(own), std::move(writer));
}

} // namespace torvane
