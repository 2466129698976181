#include "group_commit.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace torvane {
namespace {
constexpr int most_per_commit = 64;
} // namespace

class SharedWriter {
  public:
    explicit SharedWriter(std::unique_ptr<SqlConnection> connection) : handle(std::move(connection)) {}

    std::unique_ptr<SqlConnection> handle;
    std::mutex turn;
    std::atomic<int> waiting{0};
    // Only touched while holding `turn`.
    bool open = false;
    int batch = 0;
    // Why the open transaction was lost, with the work of everyone in it.
    std::optional<DatabaseError> lost;
    // Guarded by `state`.
    std::mutex state;
    std::condition_variable durable_changed;
    std::uint64_t generation = 1;
    std::uint64_t durable = 0;
    std::map<std::uint64_t, DatabaseError> failures;
};

std::shared_ptr<SharedWriter> share_for_writes(std::unique_ptr<SqlConnection> connection) {
    return std::make_shared<SharedWriter>(std::move(connection));
}

namespace {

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
                writer_->handle->begin(TransactionKind::write);
                writer_->open = true;
                writer_->batch = 0;
            }
            writer_->handle->write("SAVEPOINT request", {});
            changes_before_ = writer_->handle->changes();
        } catch (...) {
            finish_turn(Wait::no);
            throw;
        }
        writing_ = true;
    }

    void commit() override {
        if (!writing_) {
            own_open_ = false;
            own_->commit();
            return;
        }
        writer_->handle->execute_script("RELEASE request");
        writing_ = false;
        // Work that changed nothing has nothing to lose when the shared commit fails (a full disk).
        finish_turn(writer_->handle->changes() != changes_before_ ? Wait::until_durable : Wait::no);
    }

    void rollback() override {
        if (writing_) {
            writing_ = false;
            try {
                writer_->handle->forget_writes();
                writer_->handle->execute_script("ROLLBACK TO request");
                writer_->handle->execute_script("RELEASE request");
            } catch (const DatabaseError& error) {
                // The shared transaction itself is lost (a broken connection, or an engine that
                // rolled it all back): end it, and fail everyone whose work was in it.
                end_shared_transaction();
                writer_->lost = error;
            }
            finish_turn(Wait::no);
            return;
        }
        if (!own_open_) return;
        own_open_ = false;
        own_->rollback();
    }

  private:
    enum class Wait { no, until_durable };

    SqlConnection& current() { return writing_ ? *writer_->handle : *own_; }

    void end_shared_transaction() {
        try {
            writer_->handle->rollback();
        } catch (...) {
        }
        writer_->open = false;
    }

    // Commits the shared transaction when nobody else is queued behind us, else leaves that to
    // the last of the queue; either way waits until our own work is durable.
    void finish_turn(Wait wait) {
        SharedWriter& writer = *writer_;
        std::uint64_t generation;
        {
            std::lock_guard lock(writer.state);
            generation = writer.generation;
        }
        ++writer.batch;
        if (writer.open && writer.waiting.load() > 0 && writer.batch < most_per_commit) {
            turn_.unlock();
            if (wait == Wait::no) return;
            std::unique_lock lock(writer.state);
            writer.durable_changed.wait(lock, [&] { return writer.durable >= generation; });
            raise_if_failed(generation);
            return;
        }
        std::optional<DatabaseError> failure = std::exchange(writer.lost, std::nullopt);
        if (writer.open) {
            try {
                writer.handle->commit();
            } catch (const DatabaseError& error) {
                failure = error;
                end_shared_transaction();
            }
            writer.open = false;
        }
        {
            std::lock_guard lock(writer.state);
            if (failure) {
                writer.failures.insert_or_assign(generation, *failure);
                while (writer.failures.size() > 64)
                    writer.failures.erase(writer.failures.begin());
            }
            writer.durable = generation;
            ++writer.generation;
        }
        writer.durable_changed.notify_all();
        turn_.unlock();
        if (wait == Wait::until_durable && failure) throw *failure;
    }

    // Called holding the writer's state lock.
    void raise_if_failed(std::uint64_t generation) {
        auto found = writer_->failures.find(generation);
        if (found != writer_->failures.end()) throw found->second;
    }

    std::unique_ptr<SqlConnection> own_;
    std::shared_ptr<SharedWriter> writer_;
    std::unique_lock<std::mutex> turn_;
    bool writing_ = false;
    bool own_open_ = false;
    std::int64_t changes_before_ = 0;
};

} // namespace

std::unique_ptr<SqlConnection> with_shared_writes(std::unique_ptr<SqlConnection> own,
                                                  std::shared_ptr<SharedWriter> writer) {
    return std::make_unique<SharedWriteConnection>(std::move(own), std::move(writer));
}

} // namespace torvane
