/*
 * Turns questions about churches, accounts, tokens, devices, records, requests and attempts into
 * SQL for either engine, and maps the rows back by column position. A change to a record has two
 * halves: the records table holds its present state, and the changes table logs under which
 * revision and scope it changed; the page methods join the two for a reader catching up. Nothing
 * here begins or commits a transaction, so steps that must hold together, such as locking the
 * revision, saving and setting the new one, need the caller's. A statement sent with write may
 * report its failure only at a later query or the commit.
 */
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace torvane {
namespace {

// Packs a whole set into one parameter, so the SQL text stays the same for any number of items and
// its prepared statement is reused. The items a and b become ["a","b"], an empty set becomes [].
std::string list_param(const std::set<std::string>& items) {
    return nlohmann::json(std::vector<std::string>(items.begin(), items.end())).dump();
}

// The positions follow the column order of church_by_code and church_by_id. Only the recovery hash
// may be absent: a null there stays nullopt, which is not the same as an empty text.
Church church_from(const SqlRow& row) {
    Church church{row.text(0), row.text(1), row.text(2), std::nullopt, row.integer(4), row.text(5)};
    if (!row.is_null(3)) church.recovery_hash = row.text(3);
    return church;
}

// account_from reads these by position, and token() spells out the same nine columns in the same
// order for its join. A column added or moved has to change in all three places.
constexpr const char* account_columns =
    "id, church, name, role, stage, classes, servant_id, pin_hash, active";

Account account_from(const SqlRow& row) {
    return Account{row.text(0), row.text(1), row.text(2),
                   row.text(3), row.text(4), classes_from_text(row.text(5)),
                   row.text(6), row.text(7), row.integer(8) != 0};
}

constexpr const char* record_columns = "coll, rid, rev, deleted, data, scope, member";

// The first argument is where the record's columns start. A page row carries the change's revision
// in column 0, so its record is read from column 1; plain record queries start at 0.
StoredRecord record_from(const SqlRow& row, std::size_t first = 0) {
    return StoredRecord{
        row.text(first),     row.text(first + 1), row.integer(first + 2), row.integer(first + 3) != 0,
        row.text(first + 4), row.text(first + 5), row.text(first + 6)};
}

std::vector<StoredRecord> records_from(const SqlRows& rows) {
    std::vector<StoredRecord> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(record_from(row));
    return out;
}

JoinRequest request_from(const SqlRow& row) {
    return JoinRequest{row.text(0), row.text(1), row.text(2), row.text(3),   row.text(4),
                       row.text(5), row.text(6), row.text(7), row.integer(8)};
}

// The order is the one request_from reads by position.
constexpr const char* request_columns =
    "id, church, name, phone, class_id, pin_hash, secret_hash, status, created";

} // namespace

std::string classes_to_text(const std::vector<std::string>& classes) {
    return nlohmann::json(classes).dump();
}

std::vector<std::string> classes_from_text(const std::string& text) {
    std::vector<std::string> out;
    // With exceptions switched off, a text that is not JSON parses to a discarded value, which is
    // no array and so gives an empty list. Items that are not strings are skipped: ["a",3] gives
    // only a.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) return out;
    for (const auto& item : parsed)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Gives a condition with exactly one placeholder, to be bound to the text from list_param. The
// column is pasted into the SQL, so it must be a fixed name from the code. With an empty list,
// inside matches no row and outside matches every row.
std::string Store::in_list_sql(std::string_view column, ListMatch match) const {
    std::string negation = match == ListMatch::outside ? "NOT " : "";
    // An array lets PostgreSQL's planner look each item up, where a subquery's rows it cannot
    // count make it scan the whole service.
    if (db_.dialect() == Dialect::postgresql)
        return negation + "(" + std::string(column) +
               " = ANY (ARRAY(SELECT json_array_elements_text(CAST(? AS json)))))";
    return std::string(column) + " " + negation + "IN (SELECT value FROM json_each(?))";
}

// The list's placeholder comes first in both dialects, so the parameters must start with
// list_param and go on with those of the condition, which refers to the current item as
// listed.value. PostgreSQL gives at most one row per item, SQLite every matching row, so a caller
// needs a condition that is unique per item or has to fold duplicates.
std::string Store::listed_lookup_sql(std::string_view columns, std::string_view condition) const {
    // A subquery with a limit is not merged into the join: each item is one index look-up,
    // whatever plan PostgreSQL keeps for the prepared statement.
    if (db_.dialect() == Dialect::postgresql)
        return "SELECT found.* FROM json_array_elements_text(CAST(? AS json)) AS listed(value) "
               "CROSS JOIN LATERAL (SELECT " +
               std::string(columns) + " FROM records WHERE " + std::string(condition) + " LIMIT 1) AS found";
    // CROSS JOIN keeps the list as the outer loop, so SQLite reads it once.
    return "SELECT " + std::string(columns) + " FROM json_each(?) AS listed CROSS JOIN records WHERE " +
           std::string(condition);
}

std::optional<Church> Store::church_by_code(const std::string& code) {
    auto rows =
        db_.query("SELECT id, code, name, recovery_hash, rev, epoch FROM churches WHERE code = ?", {code});
    if (rows.empty()) return std::nullopt;
    return church_from(rows.front());
}

std::optional<Church> Store::church_by_id(const std::string& id) {
    auto rows =
        db_.query("SELECT id, code, name, recovery_hash, rev, epoch FROM churches WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return church_from(rows.front());
}

bool Store::insert_church(const Church& church, std::int64_t now) {
    SqlParam recovery = church.recovery_hash ? SqlParam(*church.recovery_hash) : SqlParam(nullptr);
    // A code already taken inserts nothing and returns no row, which is how the caller learns of
    // it without an exception. The revision starts at 0 whatever the given church holds.
    auto rows = db_.query("INSERT INTO churches (id, code, name, recovery_hash, rev, created, epoch) VALUES "
                          "(?, ?, ?, ?, 0, ?, ?) "
                          "ON CONFLICT (code) DO NOTHING RETURNING id",
                          {church.id, church.code, church.name, recovery, now, church.epoch});
    return !rows.empty();
}

// Gives the church's current revision, or 0 for an unknown id. On PostgreSQL the row stays locked
// until the transaction ends, so a second writer waits here and then reads the revision the first
// one committed. Called outside a transaction, the lock would be gone as soon as the statement
// ends.
std::int64_t Store::lock_revisions(const std::string& church) {
    // NO KEY UPDATE, not UPDATE: rows written earlier in the transaction that refer to the service
    // (a device's first row) hold its key share, and so may another process's transaction; with
    // FOR UPDATE both would wait for the other's share, a deadlock. The lock still excludes itself.
    const char* sql = db_.dialect() == Dialect::postgresql
                          ? "SELECT rev FROM churches WHERE id = ? FOR NO KEY UPDATE"
                          : "SELECT rev FROM churches WHERE id = ?";
    auto rows = db_.query(sql, {church});
    return rows.empty() ? 0 : rows.front().integer(0);
}

void Store::claim_service(const std::string& church) {
    if (db_.dialect() != Dialect::postgresql) return;
    // Takes the same lock as lock_revisions but ignores the revision, so it can go out as a write
    // together with the next statement instead of costing a round trip of its own.
    db_.write("SELECT rev FROM churches WHERE id = ? FOR NO KEY UPDATE", {church});
}

void Store::set_revision(const std::string& church, std::int64_t rev) {
    // The note keeps the highest revision it was given, so after 12 and then 11 it still says 12.
    // The table takes the value as it comes, so the caller must not pass a lower one.
    if (note_) note_->rev = std::max(note_->rev, rev);
    db_.write("UPDATE churches SET rev = ? WHERE id = ?", {rev, church});
}

void Store::renew_epochs(const std::string& epoch) {
    // There is no condition: every church gets the same new epoch.
    db_.query("UPDATE churches SET epoch = ?", {epoch});
}

// Tokens and device keys are found through their accounts, so they must go before the accounts do.
// Each statement takes the church id as its one parameter. The nine deletions stand or fall
// together only inside the caller's transaction.
void Store::delete_church(const std::string& church) {
    // Children first, so the deletion does not depend on cascading being switched on.
    for (const char* sql :
         {"DELETE FROM tokens WHERE account IN (SELECT id FROM accounts WHERE church = ?)",
          "DELETE FROM device_keys WHERE account IN (SELECT id FROM accounts WHERE church = ?)",
          "DELETE FROM changes WHERE church = ?", "DELETE FROM records WHERE church = ?",
          "DELETE FROM devices WHERE church = ?", "DELETE FROM requests WHERE church = ?",
          "DELETE FROM accounts WHERE church = ?", "DELETE FROM creation_keys WHERE church = ?",
          "DELETE FROM churches WHERE id = ?"})
        db_.query(sql, {church});
}

void Store::insert_account(const Account& account, std::int64_t now) {
    db_.query("INSERT INTO accounts (id, church, name, role, stage, classes, servant_id, pin_hash, active, "
              "created) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {account.id, account.church, account.name, account.role, account.stage,
               classes_to_text(account.classes), account.servant_id, account.pin_hash,
               std::int64_t(account.active ? 1 : 0), now});
}

// The church and the creation time are not touched, and an unknown id changes nothing and raises
// nothing.
void Store::update_account(const Account& account) {
    db_.query("UPDATE accounts SET name = ?, role = ?, stage = ?, classes = ?, servant_id = ?, pin_hash = ?, "
              "active = ? WHERE id = ?",
              {account.name, account.role, account.stage, classes_to_text(account.classes),
               account.servant_id, account.pin_hash, std::int64_t(account.active ? 1 : 0), account.id});
}

std::optional<Account> Store::account_by_id(const std::string& id) {
    auto rows = db_.query(std::string("SELECT ") + account_columns + " FROM accounts WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return account_from(rows.front());
}

std::vector<Account> Store::accounts_of(const std::string& church, Liveness liveness) {
    std::string sql = std::string("SELECT ") + account_columns + " FROM accounts WHERE church = ?";
    if (liveness == Liveness::live_only) sql += " AND active = 1";
    // The id breaks ties, so accounts created at the same time keep a steady order.
    sql += " ORDER BY created, id";
    std::vector<Account> out;
    for (const auto& row : db_.query(sql, {church}))
        out.push_back(account_from(row));
    return out;
}

std::int64_t Store::active_admins(const std::string& church) {
    auto rows = db_.query("SELECT COUNT(*) FROM accounts WHERE church = ? AND active = 1 AND role = 'admin'",
                          {church});
    // COUNT gives one row even when nothing matches, so there is a front row to read.
    return rows.front().integer(0);
}

void Store::insert_token(const std::string& digest, const std::string& account, std::int64_t now) {
    db_.query("INSERT INTO tokens (digest, account, created, last_used) VALUES (?, ?, ?, ?)",
              {digest, account, now, now});
}

// Columns 0 to 8 are the account as account_from expects it, 9 to 11 belong to the token. Ended
// tokens and tokens of inactive accounts are returned too, so the caller must look at both fields
// before accepting one.
std::optional<TokenState> Store::token(const std::string& digest) {
    auto rows = db_.query(
        "SELECT a.id, a.church, a.name, a.role, a.stage, a.classes, a.servant_id, a.pin_hash, "
        "a.active, t.last_used, t.ended, t.device FROM tokens t JOIN accounts a ON a.id = t.account "
        "WHERE t.digest = ?",
        {digest});
    if (rows.empty()) return std::nullopt;
    return TokenState{account_from(rows.front()), rows.front().integer(9), rows.front().text(10),
                      rows.front().text(11)};
}

void Store::touch_token(const std::string& digest, std::int64_t now) {
    // The last condition keeps the time from going back when requests finish out of order: with
    // 200 stored, a touch at 150 changes nothing.
    db_.write("UPDATE tokens SET last_used = ? WHERE digest = ? AND last_used < ?", {now, digest, now});
}

// Rows are marked, not deleted, so token() can still tell why one ended. Tokens already ended keep
// their first reason, and the token whose digest is kept stays as it is.
void Store::end_tokens_of(const std::string& account, std::string_view why, const std::string& kept) {
    db_.query("UPDATE tokens SET ended = ? WHERE account = ? AND digest <> ? AND ended = ''",
              {std::string(why), account, kept});
}

void Store::delete_token(const std::string& digest) {
    db_.query("DELETE FROM tokens WHERE digest = ?", {digest});
}

void Store::forget_tokens_unused_since(const std::string& account, std::int64_t before) {
    // The bound itself survives: a token last used exactly at that time is kept.
    db_.query("DELETE FROM tokens WHERE account = ? AND last_used < ?", {account, before});
}

// The account is part of the key, so two accounts on one device have a row each, with their own
// scope and pending state.
std::optional<Device> Store::device(const std::string& church, const std::string& device_id,
                                    const std::string& account) {
    auto rows = db_.query("SELECT device_id, account, label, last_seen, scope, pending_scope, pending_rev "
                          "FROM devices WHERE church = ? AND device_id = ? AND account = ?",
                          {church, device_id, account});
    if (rows.empty()) return std::nullopt;
    const auto& row = rows.front();
    return Device{row.text(0), row.text(1), row.text(2),   row.integer(3),
                  row.text(4), row.text(5), row.integer(6)};
}

void Store::save_device(const std::string& church, const Device& device) {
    // Everything outside the key is overwritten with the given device, so the caller must pass a
    // complete one and not just the fields that changed.
    db_.write(
        "INSERT INTO devices (church, device_id, account, label, last_seen, scope, pending_scope, "
        "pending_rev) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (church, device_id, account) DO UPDATE SET label = excluded.label, "
        "last_seen = excluded.last_seen, scope = excluded.scope, pending_scope = excluded.pending_scope, "
        "pending_rev = excluded.pending_rev",
        {church, device.device_id, device.account, device.label, device.last_seen, device.scope,
         device.pending_scope, device.pending_rev});
}

// The pending scope and revision are not read, and come back as empty and 0. A device from this
// list must not be passed to save_device, which would overwrite the stored pending values with
// these.
std::vector<Device> Store::devices_of(const std::string& church) {
    std::vector<Device> out;
    for (const auto& row : db_.query("SELECT device_id, account, label, last_seen, scope FROM devices "
                                     "WHERE church = ? ORDER BY last_seen DESC, device_id",
                                     {church}))
        out.push_back(Device{row.text(0), row.text(1), row.text(2), row.integer(3), row.text(4), {}, 0});
    return out;
}

std::optional<StoredRecord> Store::record(const std::string& church, const std::string& coll,
                                          const std::string& rid) {
    auto rows = db_.query(std::string("SELECT ") + record_columns +
                              " FROM records WHERE church = ? AND coll = ? AND rid = ?",
                          {church, coll, rid});
    if (rows.empty()) return std::nullopt;
    return record_from(rows.front());
}

void Store::save_record(const std::string& church, const StoredRecord& record) {
    // A deleted record keeps data only when it says something (a merged twin's pointer).
    SqlParam data = record.deleted && record.data.empty() ? SqlParam(nullptr) : SqlParam(record.data);
    db_.write(
        "INSERT INTO records (church, coll, rid, rev, deleted, data, scope, member) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (church, coll, rid) DO UPDATE SET rev = excluded.rev, "
        "deleted = excluded.deleted, data = excluded.data, scope = excluded.scope, member = excluded.member",
        {church, record.coll, record.rid, record.rev, std::int64_t(record.deleted ? 1 : 0), data,
         record.scope, record.member});
}

// With an entry at revision 7 for the same record and scope, adding revision 12 removes the old
// one, so a reader starting after 5 gets the record once, at 12. Any other Prior value skips the
// deletion, and the caller then vouches that no earlier entry exists; a wrong promise sends the
// record twice.
void Store::add_change(const std::string& church, std::int64_t rev, const std::string& coll,
                       const std::string& rid, const std::string& scope, const std::string& kind,
                       Prior prior) {
    if (note_) note_->scopes.insert(scope);
    // Only the newest entry per record and scope matters to a reader. PostgreSQL does both in one
    // statement, a round trip less while the service's lock is held.
    if (prior == Prior::may_exist && db_.dialect() == Dialect::postgresql) {
        // Placeholders are bound by position, so the church, collection, record id and scope are
        // passed twice, once for each half.
        db_.write(
            "WITH gone AS (DELETE FROM changes WHERE church = ? AND coll = ? AND rid = ? AND scope = ?) "
            "INSERT INTO changes (church, rev, coll, rid, scope, kind) VALUES (?, ?, ?, ?, ?, ?)",
            {church, coll, rid, scope, church, rev, coll, rid, scope, kind});
        return;
    }
    // The deletion has to come before the insertion, because its condition would match the new row
    // too.
    if (prior == Prior::may_exist)
        db_.write("DELETE FROM changes WHERE church = ? AND coll = ? AND rid = ? AND scope = ?",
                  {church, coll, rid, scope});
    db_.write("INSERT INTO changes (church, rev, coll, rid, scope, kind) VALUES (?, ?, ?, ?, ?, ?)",
              {church, rev, coll, rid, scope, kind});
}

bool Store::scope_in_use(const std::string& church, const std::string& scope) {
    // Deleted records do not count, and the search stops at the first live one.
    return !db_.query("SELECT 1 FROM records WHERE church = ? AND scope = ? AND deleted = 0 LIMIT 1",
                      {church, scope})
                .empty();
}

std::vector<StoredRecord> Store::live_records(const std::string& church, const std::string& coll) {
    return records_from(
        db_.query(std::string("SELECT ") + record_columns +
                      " FROM records WHERE church = ? AND coll = ? AND deleted = 0 ORDER BY rev",
                  {church, coll}));
}

// Finds what still refers to the member under another scope, in these two collections only.
// Deleted records are included.
std::vector<StoredRecord> Store::dependants_elsewhere(const std::string& church, const std::string& member,
                                                      const std::string& scope) {
    return records_from(db_.query(std::string("SELECT ") + record_columns +
                                      " FROM records WHERE church = ? AND member = ? AND scope <> ? "
                                      "AND coll IN ('followups', 'donations') ORDER BY rev",
                                  {church, member, scope}));
}

// Gives the subset of the members that some record refers to, deleted records included. The set
// folds the repeated rows SQLite gives when several records name one member.
std::set<std::string> Store::members_referenced(const std::string& church,
                                                const std::set<std::string>& members) {
    std::set<std::string> out;
    for (const auto& row : db_.query(listed_lookup_sql("member", "church = ? AND member = listed.value"),
                                     {list_param(members), church}))
        out.insert(row.text(0));
    return out;
}

// The three columns compared are the key save_record upserts on, so each id finds one record at
// most. Ids without a record are just missing from the result, deleted records are included, and
// no order is promised.
std::vector<StoredRecord> Store::records_among(const std::string& church, const std::string& coll,
                                               const std::set<std::string>& rids) {
    return records_from(
        db_.query(listed_lookup_sql(record_columns, "church = ? AND coll = ? AND rid = listed.value"),
                  {list_param(rids), church, coll}));
}

std::vector<StoredRecord> Store::records_by_scope(const std::string& church,
                                                  const std::set<std::string>& scopes, ScopeMatch match,
                                                  Liveness liveness) {
    // Records of scope '*' are left out on both sides of the match. Without that condition, asking
    // for what lies outside a set of scopes would also list them, though page_for_scopes hands
    // them to every reader.
    std::string sql =
        std::string("SELECT ") + record_columns + " FROM records WHERE church = ? AND scope <> '*' AND " +
        in_list_sql("scope", match == ScopeMatch::inside ? ListMatch::inside : ListMatch::outside);
    if (liveness == Liveness::live_only) sql += " AND deleted = 0";
    sql += " ORDER BY rev";
    return records_from(db_.query(sql, {church, list_param(scopes)}));
}

std::set<std::string> Store::members_in(const std::string& church, const std::set<std::string>& scopes) {
    std::set<std::string> out;
    for (const auto& row :
         db_.query("SELECT rid FROM records WHERE church = ? AND coll = 'members' AND deleted = 0 AND " +
                       in_list_sql("scope"),
                   {church, list_param(scopes)}))
        out.insert(row.text(0));
    return out;
}

namespace {
// The range excludes its start and includes its end: after 5 up to 8 gives 6, 7 and 8, so a reader
// passes the last revision it has. The record is joined as it stands now, so its own revision may
// be higher than the change's. The text ends in a space because callers append their conditions.
constexpr const char* page_select =
    "SELECT c.rev, r.coll, r.rid, r.rev, r.deleted, r.data, r.scope, r.member "
    "FROM changes c JOIN records r ON r.church = c.church AND r.coll = c.coll "
    "AND r.rid = c.rid WHERE c.church = ? AND c.rev > ? AND c.rev <= ? ";

std::vector<PageEntry> page_from(const SqlRows& rows) {
    std::vector<PageEntry> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(PageEntry{row.integer(0), record_from(row, 1)});
    return out;
}
} // namespace

// Measures a page without loading its data: each pair is a change's revision and its row's size in
// bytes. A null scopes pointer stands for page_for_everything, a set for page_for_scopes, and the
// conditions, order and limit must stay the same as theirs, or the sizes would describe other
// rows.
std::vector<std::pair<std::int64_t, std::size_t>> Store::page_sizes(const std::string& church,
                                                                    const std::set<std::string>* scopes,
                                                                    std::int64_t after, std::int64_t upto,
                                                                    std::int64_t limit) {
    // A row's size in the answer: its record and what names it (a deleted one has only that).
    std::string size =
        db_.dialect() == Dialect::postgresql
            ? "COALESCE(octet_length(r.data), 0) + octet_length(r.coll) + octet_length(r.rid) + " +
                  std::to_string(answer_row_overhead)
            : "COALESCE(length(CAST(r.data AS BLOB)), 0) + length(CAST(r.coll AS BLOB)) + "
              "length(CAST(r.rid AS BLOB)) + " +
                  std::to_string(answer_row_overhead);
    // With 100 bytes of data, the collection members (7 bytes) and a 12-byte id, the size is 119
    // plus the fixed overhead. The casts to BLOB in the SQLite form make length count bytes, where
    // for text it counts characters.
    std::string sql = "SELECT c.rev, " + size +
                      " FROM changes c JOIN records r ON r.church = c.church AND r.coll = c.coll "
                      "AND r.rid = c.rid WHERE c.church = ? AND c.rev > ? AND c.rev <= ? ";
    // The parameters follow the placeholders: the range first, then the list if there is one, and
    // the limit last.
    std::vector<SqlParam> params{church, after, upto};
    if (scopes) {
        sql += "AND (c.scope = '*' OR " + in_list_sql("c.scope") + ") ";
        params.push_back(list_param(*scopes));
    } else {
        // Entries of kind 'leave' are sent to readers of some scopes but not to a reader of
        // everything, as in page_for_everything.
        sql += "AND c.kind <> 'leave' ";
    }
    sql += "ORDER BY c.rev LIMIT ?";
    params.push_back(limit);
    std::vector<std::pair<std::int64_t, std::size_t>> out;
    for (const auto& row : db_.query(sql, params))
        out.emplace_back(row.integer(0), std::size_t(row.integer(1)));
    return out;
}

std::vector<PageEntry> Store::page_for_everything(const std::string& church, std::int64_t after,
                                                  std::int64_t upto, std::int64_t limit) {
    return page_from(db_.query(std::string(page_select) + "AND c.kind <> 'leave' ORDER BY c.rev LIMIT ?",
                               {church, after, upto, limit}));
}

// The match is on the change's scope, not the record's present one, so a record that has moved
// elsewhere still reaches readers of the scope it was logged under. Entries of scope '*' go to
// every reader, even one with an empty set.
std::vector<PageEntry> Store::page_for_scopes(const std::string& church, const std::set<std::string>& scopes,
                                              std::int64_t after, std::int64_t upto, std::int64_t limit) {
    return page_from(db_.query(std::string(page_select) + "AND (c.scope = '*' OR " + in_list_sql("c.scope") +
                                   ") ORDER BY c.rev LIMIT ?",
                               {church, after, upto, list_param(scopes), limit}));
}

void Store::insert_request(const JoinRequest& request) {
    db_.query(
        "INSERT INTO requests (id, church, name, phone, class_id, pin_hash, secret_hash, status, created) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {request.id, request.church, request.name, request.phone, request.class_id, request.pin_hash,
         request.secret_hash, request.status, request.created});
}

std::optional<JoinRequest> Store::request_by_id(const std::string& id) {
    auto rows = db_.query(std::string("SELECT ") + request_columns + " FROM requests WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return request_from(rows.front());
}

// A phone number decides alone when there is one, so a second request from the same phone counts
// as a repeat even under another name. Without a phone, the name is compared among pending
// requests that have none either.
bool Store::pending_request_exists(const std::string& church, const std::string& phone,
                                   const std::string& name) {
    auto rows =
        phone.empty()
            ? db_.query("SELECT 1 FROM requests WHERE church = ? AND status = 'pending' AND phone = '' "
                        "AND name = ?",
                        {church, name})
            : db_.query("SELECT 1 FROM requests WHERE church = ? AND status = 'pending' AND phone = ?",
                        {church, phone});
    return !rows.empty();
}

std::vector<JoinRequest> Store::requests_of(const std::string& church) {
    std::vector<JoinRequest> out;
    for (const auto& row : db_.query(std::string("SELECT ") + request_columns +
                                         " FROM requests WHERE church = ? ORDER BY created DESC, id",
                                     {church}))
        out.push_back(request_from(row));
    return out;
}

void Store::set_request_status(const std::string& id, const std::string& status, std::int64_t now) {
    // The decision time is written along with any status, and an unknown id changes nothing.
    db_.query("UPDATE requests SET status = ?, decided = ? WHERE id = ?", {status, now, id});
}

namespace {
// FNV-1a: the same number in every process and build, so all of them lock the same name.
std::int64_t key_hash(const std::string& key) {
    std::uint32_t hash = 2166136261u;
    // Bytes are taken as unsigned, because a signed char would turn those above 127 negative and
    // give another hash on some platforms.
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 16777619u;
    }
    // PostgreSQL's integer is signed, so the upper half of the range is mapped to negative
    // numbers: 4294967295 becomes -1. Two keys with the same hash share a lock, which only makes
    // them wait for each other.
    return std::int32_t(hash);
}
// The first half of the two-part advisory lock names, apart from any other lock of ours.
constexpr std::int64_t limit_lock_space = 7414233;
} // namespace

// The lock ends with the transaction and has no unlock call. Taken before attempts_since and
// add_attempt in one transaction, it keeps two processes from both counting before either has
// added. On SQLite this does nothing.
void Store::lock_key(const std::string& key) {
    if (db_.dialect() != Dialect::postgresql) return;
    db_.query("SELECT pg_advisory_xact_lock(CAST(? AS integer), CAST(? AS integer))",
              {limit_lock_space, key_hash(key)});
}

std::int64_t Store::attempts_since(const std::string& key, std::int64_t since) {
    std::int64_t counted =
        db_.query("SELECT COUNT(*) FROM attempts WHERE key = ? AND at > ?", {key, since}).front().integer(0);
    // Attempts held in the process are added whenever that counter is present, whatever the
    // recording mode: 3 in the table and 2 in memory make 5.
    return process_attempts_ ? counted + process_attempts_->count(key, since) : counted;
}

void Store::add_attempt(const std::string& id, const std::string& key, std::int64_t at) {
    // This mode needs process_attempts_ to be set, as the pointer is used unchecked here.
    if (records_ == Records::in_process) return process_attempts_->add(id, key, at);
    db_.query("INSERT INTO attempts (id, key, at) VALUES (?, ?, ?)", {id, key, at});
}

void Store::remove_attempt(const std::string& id) {
    // The memory is cleared in both modes, since the id does not tell where its attempt was
    // counted. An id not found there is no error.
    if (process_attempts_) process_attempts_->remove(id);
    if (records_ == Records::in_process) return;
    db_.query("DELETE FROM attempts WHERE id = ?", {id});
}

void Store::forget_attempts_before(const std::string& key, std::int64_t before) {
    if (process_attempts_) process_attempts_->forget_before(key, before);
    if (records_ == Records::in_process) return;
    // An attempt exactly at the bound goes, which fits attempts_since, where only later ones
    // count: forgetting up to a time leaves the count since that time unchanged.
    db_.query("DELETE FROM attempts WHERE key = ? AND at <= ?", {key, before});
}

std::int64_t UnrecordedAttempts::count(const std::string& key, std::int64_t since) {
    std::lock_guard lock(mutex_);
    // Entries are keyed by attempt id, not by this key, so each count walks through all of them
    // under the lock.
    return std::count_if(attempts_.begin(), attempts_.end(), [&](const auto& entry) {
        return entry.second.key == key && entry.second.at > since;
    });
}

void UnrecordedAttempts::add(const std::string& id, const std::string& key, std::int64_t at) {
    std::lock_guard lock(mutex_);
    // Adding the same id again replaces its attempt, so it is counted once.
    attempts_[id] = Attempt{key, at};
}

void UnrecordedAttempts::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    attempts_.erase(id);
}

void UnrecordedAttempts::forget_before(const std::string& key, std::int64_t before) {
    std::lock_guard lock(mutex_);
    std::erase_if(attempts_,
                  [&](const auto& entry) { return entry.second.key == key && entry.second.at <= before; });
}

} // namespace torvane
