#include "migrations.hpp"

#include "crypto.hpp"
#include "service_store.hpp"
#include "store.hpp"

#include <array>

namespace torvane {
namespace {

struct Migration {
    std::int64_t version;
    const char* sql;
    // Storage settings that only PostgreSQL has; recorded as done on SQLite too.
    bool postgresql_only = false;
};

// The same text runs on both engines; no engine-specific types are used.
constexpr std::array migrations{
    Migration{1, R"SQL(
CREATE TABLE churches (
    id TEXT PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    recovery_hash TEXT,
    rev BIGINT NOT NULL DEFAULT 0,
    created BIGINT NOT NULL
);
CREATE TABLE accounts (
    id TEXT PRIMARY KEY,
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    role TEXT NOT NULL,
    stage TEXT NOT NULL DEFAULT '',
    classes TEXT NOT NULL DEFAULT '[]',
    servant_id TEXT NOT NULL DEFAULT '',
    pin_hash TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    created BIGINT NOT NULL
);
CREATE INDEX accounts_by_church ON accounts(church);
CREATE TABLE tokens (
    digest TEXT PRIMARY KEY,
    account TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created BIGINT NOT NULL
);
CREATE INDEX tokens_by_account ON tokens(account);
CREATE TABLE devices (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    account TEXT NOT NULL,
    label TEXT NOT NULL,
    last_seen BIGINT NOT NULL,
    scope TEXT NOT NULL,
    PRIMARY KEY (church, device_id)
);
CREATE TABLE records (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    coll TEXT NOT NULL,
    rid TEXT NOT NULL,
    rev BIGINT NOT NULL,
    deleted INTEGER NOT NULL,
    data TEXT,
    scope TEXT NOT NULL,
    member TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (church, coll, rid)
);
CREATE INDEX records_by_scope ON records(church, scope);
CREATE INDEX records_by_member ON records(church, member);
CREATE TABLE changes (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    rev BIGINT NOT NULL,
    coll TEXT NOT NULL,
    rid TEXT NOT NULL,
    scope TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (church, rev)
);
CREATE INDEX changes_by_record ON changes(church, coll, rid, scope);
CREATE TABLE requests (
    id TEXT PRIMARY KEY,
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    phone TEXT NOT NULL,
    class_id TEXT NOT NULL,
    pin_hash TEXT NOT NULL,
    secret_hash TEXT NOT NULL,
    status TEXT NOT NULL,
    created BIGINT NOT NULL,
    decided BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX requests_by_church ON requests(church, status);
CREATE TABLE attempts (
    id TEXT PRIMARY KEY,
    key TEXT NOT NULL,
    at BIGINT NOT NULL
);
CREATE INDEX attempts_by_key ON attempts(key, at);
)SQL"},
    Migration{2, R"SQL(
ALTER TABLE devices ADD COLUMN pending_scope TEXT NOT NULL DEFAULT '';
ALTER TABLE devices ADD COLUMN pending_rev BIGINT NOT NULL DEFAULT 0;
)SQL"},
    // What a device holds is kept per account on it.
    Migration{3, R"SQL(
CREATE TABLE device_accounts (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    account TEXT NOT NULL,
    label TEXT NOT NULL,
    last_seen BIGINT NOT NULL,
    scope TEXT NOT NULL,
    pending_scope TEXT NOT NULL DEFAULT '',
    pending_rev BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (church, device_id, account)
);
INSERT INTO device_accounts (church, device_id, account, label, last_seen, scope, pending_scope, pending_rev)
    SELECT church, device_id, account, label, last_seen, scope, pending_scope, pending_rev FROM devices;
DROP TABLE devices;
ALTER TABLE device_accounts RENAME TO devices;
)SQL"},
    // Tokens expire when unused for a while, and remember why they ended early.
    Migration{4, R"SQL(
ALTER TABLE tokens ADD COLUMN last_used BIGINT NOT NULL DEFAULT 0;
ALTER TABLE tokens ADD COLUMN ended TEXT NOT NULL DEFAULT '';
UPDATE tokens SET last_used = created;
)SQL"},
    // Each service's epoch; services made before it get one at start.
    Migration{5, R"SQL(
ALTER TABLE churches ADD COLUMN epoch TEXT NOT NULL DEFAULT '';
)SQL"},
    // Records and the services' revisions are rewritten all the time: room in each page lets a
    // new version stay beside the old one without new index entries, and early vacuuming keeps
    // dead versions from piling up under the pages that every sync reads.
    Migration{6, R"SQL(
ALTER TABLE records SET (fillfactor = 50, autovacuum_vacuum_scale_factor = 0.02,
    autovacuum_vacuum_threshold = 200, autovacuum_analyze_scale_factor = 0.05);
ALTER TABLE changes SET (autovacuum_vacuum_scale_factor = 0.02, autovacuum_vacuum_threshold = 200,
    autovacuum_analyze_scale_factor = 0.05);
ALTER TABLE churches SET (fillfactor = 50);
)SQL",
              true},
    // Receipt numbers handed out in blocks, the service's details and settings, the keys of
    // creations so that a repeated creation answers with the same service, and the keys that prove
    // a device logged in to an account before.
    Migration{7, R"SQL(
ALTER TABLE churches ADD COLUMN receipt_next BIGINT NOT NULL DEFAULT 0;
ALTER TABLE churches ADD COLUMN details TEXT NOT NULL DEFAULT '';
ALTER TABLE churches ADD COLUMN details_rev BIGINT NOT NULL DEFAULT 0;
CREATE TABLE creation_keys (
    digest TEXT PRIMARY KEY,
    church TEXT NOT NULL,
    account TEXT NOT NULL,
    created BIGINT NOT NULL
);
CREATE TABLE device_keys (
    digest TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    created BIGINT NOT NULL
);
CREATE INDEX device_keys_by_account ON device_keys(account);
ALTER TABLE device_keys ADD COLUMN device TEXT NOT NULL DEFAULT '';
ALTER TABLE tokens ADD COLUMN device TEXT NOT NULL DEFAULT '';
)SQL"},
    // What leaders read beside the records: the deleted donations, and new records the role table
    // refused, held until a leader takes them in or drops them.
    Migration{8, R"SQL(
CREATE TABLE deletion_log (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    rev BIGINT NOT NULL,
    at BIGINT NOT NULL,
    entry TEXT NOT NULL,
    PRIMARY KEY (church, rev)
);
CREATE TABLE held_records (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    coll TEXT NOT NULL,
    rid TEXT NOT NULL,
    data TEXT NOT NULL,
    account TEXT NOT NULL,
    by_name TEXT NOT NULL,
    at BIGINT NOT NULL,
    PRIMARY KEY (church, coll, rid)
);
ALTER TABLE churches ADD COLUMN held_rev BIGINT NOT NULL DEFAULT 0;
)SQL"},
    // Whether a service's stored receipt numbers were read into its counter: before, they were
    // read for the first block only, so each service reads them once more.
    Migration{9, R"SQL(
ALTER TABLE churches ADD COLUMN receipts_read BIGINT NOT NULL DEFAULT 0;
)SQL"},
    // Held entries of several kinds (a refused new record, a refused edit beside the server's
    // version, the values a later push wrote over), each under an id of its own.
    Migration{10, R"SQL(
CREATE TABLE held_entries (
    church TEXT NOT NULL REFERENCES churches(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'new',
    coll TEXT NOT NULL,
    rid TEXT NOT NULL,
    data TEXT NOT NULL,
    server TEXT NOT NULL DEFAULT '',
    fields TEXT NOT NULL DEFAULT '',
    why TEXT NOT NULL DEFAULT '',
    account TEXT NOT NULL,
    by_name TEXT NOT NULL,
    at BIGINT NOT NULL,
    PRIMARY KEY (church, id)
);
INSERT INTO held_entries (church, id, kind, coll, rid, data, account, by_name, at)
    SELECT church, 'new:' || coll || ':' || rid, 'new', coll, rid, data, account, by_name, at FROM held_records;
DROP TABLE held_records;
ALTER TABLE held_entries RENAME TO held_records;
CREATE INDEX held_records_by_record ON held_records(church, coll, rid);
)SQL"},
};

// A role that may not create tables (PostgreSQL 15 gives other roles no CREATE on `public`) is
// told what to grant; with the schema in place it needs no such right.
void run_schema_script(SqlConnection& connection, std::string_view sql) {
    try {
        connection.execute_script(sql);
    } catch (const DatabaseError& error) {
        if (std::string_view(error.what()).find("permission denied") == std::string_view::npos) throw;
        throw DatabaseError(
            std::string(error.what()) +
            " - the server's database role must be allowed to create its tables: make it the "
            "database's owner (createdb --owner=ROLE DATABASE), or GRANT CREATE ON SCHEMA public "
            "TO ROLE");
    }
}

bool has_migrations_table(SqlConnection& connection) {
    if (connection.dialect() == Dialect::sqlite)
        return !connection
                    .query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'",
                           {})
                    .empty();
    return !connection.query("SELECT to_regclass('schema_migrations')::text", {}).front().is_null(0);
}

} // namespace

SchemaState migrate(SqlConnection& connection, std::int64_t now_ms) {
    // Processes starting together on one PostgreSQL database take turns here.
    bool shared_server = connection.dialect() == Dialect::postgresql;
    if (shared_server) connection.query("SELECT pg_advisory_lock(7414232)", {});
    struct Unlock {
        SqlConnection& connection;
        bool active;
        ~Unlock() {
            if (!active) return;
            try {
                connection.query("SELECT pg_advisory_unlock(7414232)", {});
            } catch (...) {
            }
        }
    } unlock{connection, shared_server};
    if (!has_migrations_table(connection))
        run_schema_script(connection,
                          "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied "
                          "BIGINT NOT NULL)");
    SchemaState state{0, int(migrations.size())};
    for (const Migration& migration : migrations) {
        in_transaction(connection, TransactionKind::write, [&] {
            auto done =
                connection.query("SELECT 1 FROM schema_migrations WHERE version = ?", {migration.version});
            if (!done.empty()) return;
            if (!migration.postgresql_only || connection.dialect() == Dialect::postgresql)
                run_schema_script(connection, migration.sql);
            connection.query("INSERT INTO schema_migrations (version, applied) VALUES (?, ?)",
                             {migration.version, now_ms});
            ++state.applied_now;
        });
    }
    connection.query("UPDATE churches SET epoch = ? WHERE epoch = ''", {new_id("e")});
    return state;
}

void renew_epochs(SqlConnection& connection, std::int64_t now_ms) {
    in_transaction(connection, TransactionKind::write, [&] {
        Store store(connection);
        store.renew_epochs(new_id("e"));
        continue_after_restore(store, now_ms);
    });
}

} // namespace torvane
