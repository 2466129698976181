#include "group_commit.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace torvane {
namespace {
constexpr int most_per_commit = 64;

// The transactions committed together, and how that commit ended. Each member holds it until it
// has read the outcome, so no later batch can make it forget.
struct Batch {
    bool settled = false;
    std::optional<DatabaseError> failure;
};
} // namespace

class SharedWriter {
  public:
    explicit SharedWriter(std::unique_ptr<SqlConnection> connection) : handle(std::move(connection)) {}

    std::unique_ptr<SqlConnection> handle;
    std::mutex turn;
    std::atomic<int> waiting{0};
    // Only touched while holding `turn`.
    bool open = false;
    int members = 0;
    std::shared_ptr<Batch> batch;
    // Set before any writer runs.
    std::function<void(int)> observer;
    // Guards every batch's outcome.
    std::mutex state;
    std::condition_variable settled;
};

std::shared_ptr<SharedWriter> share_for_writes(std::unique_ptr<SqlConnection> connection) {
    return std::make_shared<SharedWriter>(std::move(connection));
}

int writers_queued(const SharedWriter& writer) {
    return writer.waiting.load();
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
    std::int64_t changes() const override { return writing_ ? writer_->handle->changes() : own_->changes(); }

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
        ++writer_->waiting;
        turn_ = std::unique_lock(writer_->turn);
        --writer_->waiting;
        try {
            if (!writer_->open) {
                writer_->batch = std::make_shared<Batch>();
                writer_->members = 0;
                writer_->handle->begin(TransactionKind::write);
                writer_->open = true;
            }
            writer_->handle->write("SAVEPOINT request", {});
        } catch (...) {
            // Our own work never started; the batch's goes on.
            finish_turn(Wait::no, std::nullopt);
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
        writer_->handle->execute_script("RELEASE request");
        writing_ = false;
        finish_turn(Wait::until_settled, std::nullopt);
    }

    void rollback() override {
        if (writing_) {
            writing_ = false;
            std::optional<DatabaseError> lost;
            try {
                writer_->handle->forget_writes();
                writer_->handle->execute_script("ROLLBACK TO request");
                writer_->handle->execute_script("RELEASE request");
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

    SqlConnection& current() { return writing_ ? *writer_->handle : *own_; }

    void end_shared_transaction() {
        try {
            writer_->handle->rollback();
        } catch (...) {
        }
        writer_->open = false;
    }

    // Commits the shared transaction when nobody else is queued behind us, else leaves that to
    // the last of the queue; either way, with `until_settled`, returns once the batch's commit has
    // ended and raises its failure. `lost` is set when the shared transaction was already ended.
    // Called holding the turn, which it gives back.
    void finish_turn(Wait wait, std::optional<DatabaseError> lost) {
        SharedWriter& writer = *writer_;
        std::shared_ptr<Batch> batch = writer.batch;
        ++writer.members;
        if (writer.open && writer.waiting.load() > 0 && writer.members < most_per_commit) {
            turn_.unlock();
            if (wait == Wait::no) return;
            std::unique_lock lock(writer.state);
            writer.settled.wait(lock, [&] { return batch->settled; });
            if (batch->failure) throw *batch->failure;
            return;
        }
        std::optional<DatabaseError> failure = std::move(lost);
        if (writer.open) {
            try {
                writer.handle->commit();
            } catch (...) {
                failure = as_database_error(std::current_exception());
                end_shared_transaction();
            }
            writer.open = false;
        }
        writer.batch.reset();
        if (writer.observer && !failure) writer.observer(writer.members);
        if (batch) {
            std::lock_guard lock(writer.state);
            batch->failure = failure;
            batch->settled = true;
        }
        writer.settled.notify_all();
        turn_.unlock();
        if (wait == Wait::until_settled && failure) throw *failure;
    }

    std::unique_ptr<SqlConnection> own_;
    std::shared_ptr<SharedWriter> writer_;
    std::unique_lock<std::mutex> turn_;
    bool writing_ = false;
    bool own_open_ = false;
};

} // namespace

std::unique_ptr<SqlConnection> with_shared_writes(std::unique_ptr<SqlConnection> own,
                                                  std::shared_ptr<SharedWriter> writer) {
    return std::make_unique<SharedWriteConnection>(std::move(own), std::move(writer));
}

} // namespace torvane
