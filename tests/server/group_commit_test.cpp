// The group commit against a connection that only records what it is asked, so that batches can
// be lined up exactly: writers are queued behind one that holds the turn until all have arrived.
#include "group_commit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace torvane;

namespace {

// What the shared connection was asked, and how it is told to fail.
struct Script {
    std::mutex mutex;
    std::vector<std::string> statements;
    int commits = 0;
    bool fail_commit = false;
    // A statement that throws something that is no database error.
    std::string throws_foreign;

    void record(std::string_view sql) {
        std::lock_guard lock(mutex);
        statements.emplace_back(sql);
    }
};

class RecordingConnection final : public SqlConnection {
  public:
    explicit RecordingConnection(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Dialect dialect() const override { return Dialect::sqlite; }
    std::int64_t changes() const override { return changes_; }
    SqlRows query(std::string_view sql, const std::vector<SqlParam>&) override {
        script_->record(sql);
        if (sql.starts_with("INSERT")) ++changes_;
        return {};
    }
    void execute_script(std::string_view sql) override {
        script_->record(sql);
        if (sql == script_->throws_foreign) throw std::logic_error("not a database error");
    }
    void begin(TransactionKind) override { script_->record("BEGIN"); }
    void commit() override {
        script_->record("COMMIT");
        std::lock_guard lock(script_->mutex);
        ++script_->commits;
        if (script_->fail_commit) throw DatabaseError("disk full", true);
    }
    void rollback() override { script_->record("ROLLBACK"); }

  private:
    std::shared_ptr<Script> script_;
    std::int64_t changes_ = 0;
};

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<SharedWriter> writer = share_for_writes(std::make_unique<RecordingConnection>(script));

    std::unique_ptr<SqlConnection> connection() const {
        return with_shared_writes(std::make_unique<RecordingConnection>(std::make_shared<Script>()), writer);
    }

    void wait_for_queue(int count) const {
        while (writers_queued(*writer) < count)
            std::this_thread::yield();
    }
};

enum class Outcome { committed, failed };

struct Heard {
    Outcome outcome;
    // Commits the shared connection had made when the writer heard back.
    int commits;
};

// Runs `writers` write transactions: the first holds the turn until all the others queue behind
// it; `work(index, connection)` is each one's work. Returns what each one heard.
template <class Work> std::vector<Heard> run_queued_heard(Fixture& fixture, int writers, Work work) {
    std::vector<std::future<Heard>> results;
    std::promise<void> first_holds;
    for (int index = 0; index < writers; ++index) {
        results.push_back(std::async(std::launch::async, [&, index] {
            auto connection = fixture.connection();
            Outcome outcome = Outcome::committed;
            try {
                in_transaction(*connection, TransactionKind::write, [&] {
                    if (index == 0) {
                        first_holds.set_value();
                        fixture.wait_for_queue(writers - 1);
                    }
                    work(index, *connection);
                });
            } catch (const DatabaseError&) {
                outcome = Outcome::failed;
            }
            std::lock_guard lock(fixture.script->mutex);
            return Heard{outcome, fixture.script->commits};
        }));
        if (index == 0) first_holds.get_future().wait();
    }
    std::vector<Heard> heard;
    for (auto& result : results)
        heard.push_back(result.get());
    return heard;
}

template <class Work> std::vector<Outcome> run_queued(Fixture& fixture, int writers, Work work) {
    std::vector<Outcome> outcomes;
    for (const Heard& heard : run_queued_heard(fixture, writers, work))
        outcomes.push_back(heard.outcome);
    return outcomes;
}

TEST(GroupCommit, EveryWriterOfAFailedBatchHearsTheFailure) {
    // Half of them change nothing: what they read in the shared transaction went with it all the same.
    Fixture fixture;
    fixture.script->fail_commit = true;
    auto outcomes = run_queued(fixture, 8, [](int index, SqlConnection& connection) {
        connection.query(index % 2 ? "SELECT rev FROM churches" : "INSERT INTO records", {});
    });
    EXPECT_EQ(fixture.script->commits, 1);
    EXPECT_EQ(outcomes, std::vector<Outcome>(8, Outcome::failed));
}

TEST(GroupCommit, WritersHearBackOnlyOnceTheirBatchHasCommitted) {
    // 130 queued writers make batches of 64, 64 and 2, committed in turn; each writer's statement
    // lies inside the batch it was told about.
    Fixture fixture;
    std::vector<int> commits_before_write(130, -1);
    auto heard = run_queued_heard(fixture, 130, [&](int index, SqlConnection& connection) {
        {
            std::lock_guard lock(fixture.script->mutex);
            commits_before_write[index] = fixture.script->commits;
        }
        connection.query("INSERT INTO records", {});
    });
    for (int index = 0; index < 130; ++index) {
        EXPECT_EQ(heard[index].outcome, Outcome::committed) << index;
        EXPECT_GT(heard[index].commits, commits_before_write[index]) << index;
    }
    std::vector<int> batch_sizes;
    int members = 0;
    for (const auto& statement : fixture.script->statements) {
        if (statement == "INSERT INTO records") ++members;
        if (statement == "COMMIT") batch_sizes.push_back(std::exchange(members, 0));
    }
    EXPECT_EQ(batch_sizes, (std::vector<int>{64, 64, 2}));
    int begins = 0;
    for (const auto& statement : fixture.script->statements)
        begins += statement == "BEGIN";
    EXPECT_EQ(begins, 3);
}

TEST(GroupCommit, AWriterAloneCommitsAtOnce) {
    Fixture fixture;
    auto connection = fixture.connection();
    in_transaction(*connection, TransactionKind::write,
                   [&] { connection->query("SELECT rev FROM churches", {}); });
    EXPECT_EQ(fixture.script->commits, 1);
    fixture.script->fail_commit = true;
    EXPECT_THROW(in_transaction(*connection, TransactionKind::write,
                                [&] { connection->query("SELECT rev FROM churches", {}); }),
                 DatabaseError);
}

TEST(GroupCommit, ARollbackThatThrowsAnythingFailsItsBatchAndGivesTheTurnBack) {
    // The first writer's work waits in the batch; the second's fails, and so does its rollback,
    // with something that is no database error. The shared transaction is lost with both.
    Fixture fixture;
    fixture.script->throws_foreign = "ROLLBACK TO request";
    auto outcomes = run_queued(fixture, 2, [](int index, SqlConnection& connection) {
        connection.query("INSERT INTO records", {});
        if (index == 1) throw DatabaseError("constraint failed");
    });
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::failed, Outcome::failed}));

    // A writer after them still gets its turn.
    fixture.script->throws_foreign.clear();
    std::promise<bool> later;
    auto answered = later.get_future();
    std::thread([&fixture, done = std::move(later)]() mutable {
        auto connection = fixture.connection();
        in_transaction(*connection, TransactionKind::write,
                       [&] { connection->query("INSERT INTO records", {}); });
        done.set_value(true);
    }).detach();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the turn stayed taken";
    EXPECT_TRUE(answered.get());
}

TEST(GroupCommit, AWriterOfManyRowsCommitsItsBatchAtOnce) {
    // The first writer writes as much as a large push's slice; the three queued behind it go in a
    // batch of their own.
    Fixture fixture;
    run_queued(fixture, 4, [](int index, SqlConnection& connection) {
        for (int row = 0; row < (index == 0 ? 200 : 1); ++row)
            connection.query("INSERT INTO records", {});
    });
    std::vector<int> batch_sizes;
    int members = 0;
    for (const auto& statement : fixture.script->statements) {
        if (statement == "RELEASE request") ++members;
        if (statement == "COMMIT") batch_sizes.push_back(std::exchange(members, 0));
    }
    EXPECT_EQ(batch_sizes, (std::vector<int>{1, 3}));
}

TEST(GroupCommit, AWriterQueuedBehindAStreamOfLargeWritesGetsItsTurnNext) {
    // One thread writes large transactions back to back, as the slices of a large push are; a
    // writer that queues while the first holds the turn goes next, not after the whole stream.
    Fixture fixture;
    constexpr int stream = 40;
    std::promise<void> first_holds;
    auto large = std::async(std::launch::async, [&] {
        auto connection = fixture.connection();
        for (int slice = 0; slice < stream; ++slice)
            in_transaction(*connection, TransactionKind::write, [&] {
                if (slice == 0) {
                    first_holds.set_value();
                    fixture.wait_for_queue(1);
                }
                for (int row = 0; row < 200; ++row)
                    connection->query("INSERT INTO records", {});
            });
    });
    first_holds.get_future().wait();
    auto connection = fixture.connection();
    in_transaction(*connection, TransactionKind::write, [&] { connection->query("INSERT small", {}); });
    large.get();
    int slices_before = 0;
    for (const auto& statement : fixture.script->statements) {
        if (statement == "INSERT small") break;
        slices_before += statement == "COMMIT";
    }
    EXPECT_LE(slices_before, 1) << "large writes that went before the small one";
}

TEST(GroupCommit, ByServiceABatchHoldsOneServiceAndClaimsItFirst) {
    // Writers of three services, and two that name none, queue on one session: each batch claims
    // its service before anything else and holds writes of that service only; a writer that names
    // no service commits alone.
    auto script = std::make_shared<Script>();
    std::vector<std::unique_ptr<SqlConnection>> sessions;
    sessions.push_back(std::make_unique<RecordingConnection>(script));
    auto writer =
        share_for_writes_by_service(std::move(sessions), [&](SqlConnection&, const std::string& service) {
            script->record("CLAIM " + service);
        });
    const std::vector<std::string> services{"a", "b", "a", "c", "", "b", "a", "", "c", "a"};
    std::promise<void> first_holds;
    std::vector<std::future<bool>> results;
    for (std::size_t index = 0; index < services.size(); ++index) {
        results.push_back(std::async(std::launch::async, [&, index] {
            auto connection =
                with_shared_writes(std::make_unique<RecordingConnection>(std::make_shared<Script>()), writer);
            auto work = [&] {
                if (index == 0) {
                    first_holds.set_value();
                    while (writers_queued(*writer) < int(services.size()) - 1)
                        std::this_thread::yield();
                }
                connection->query("INSERT " + services[index], {});
            };
            if (services[index].empty())
                in_transaction(*connection, TransactionKind::write, work);
            else
                in_service_write(*connection, services[index], work);
            return true;
        }));
        if (index == 0) first_holds.get_future().wait();
    }
    for (auto& result : results)
        EXPECT_TRUE(result.get());

    std::vector<std::string> batch;
    int inserts = 0;
    for (const auto& statement : script->statements) {
        if (statement.starts_with("INSERT")) ++inserts;
        if (statement == "COMMIT") {
            ASSERT_FALSE(batch.empty());
            const std::string service = batch.front().starts_with("CLAIM ") ? batch.front().substr(6) : "";
            int members = 0;
            for (const auto& inside : batch)
                if (inside.starts_with("INSERT")) {
                    ++members;
                    EXPECT_EQ(inside, "INSERT " + service) << "a batch holds one service's writes";
                }
            if (service.empty()) EXPECT_EQ(members, 1) << "a writer that names no service commits alone";
            batch.clear();
            continue;
        }
        if (statement != "BEGIN" && statement != "SAVEPOINT request" && statement != "RELEASE request")
            batch.push_back(statement);
    }
    EXPECT_EQ(inserts, int(services.size()));
}

} // namespace
