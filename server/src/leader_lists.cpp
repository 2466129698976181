/*
 * Keeps two lists per church in the database: deletion_log, trimmed after each insert, and
 * held_records, where an entry with the same id replaces the earlier one. hold_record does most of
 * the work: it joins earlier field values, checks sizes, removes the entry it replaces, checks for
 * room, and only then inserts and moves the church's held_rev. Nothing is kept in memory between
 * calls. The kind names are column values, the first part of the ids and literals in two queries,
 * so all of these must stay in step.
 */
#include "leader_lists.hpp"

#include "json_reading.hpp"

namespace torvane {
namespace {

constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

} // namespace

// Steps back while the first byte to be cut is a continuation byte. For "aé" (61 C3 A9) and most
// 2, the byte at 2 is A9, so end moves to 1, where C3 starts the character, and "a" is left.
std::string bounded_text(std::string text, std::size_t most) {
    if (text.size() <= most) return text;
    std::size_t end = most;
    // Continuation bytes of UTF-8 look like 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

void log_deletion(Store& store, const std::string& church, const DeletionEntry& entry) {
    auto& db = store.connection();
    db.query("INSERT INTO deletion_log (church, rev, at, entry) VALUES (?, ?, ?, ?)",
             {church, entry.rev, entry.at, entry.entry});
    // Runs after the insert, so the new entry counts among those kept. Age is measured from this
    // entry's time, not from the clock. With revisions 1 to 201 in the log, the newest 200 start
    // at 2, so revision 1 goes; with fewer than 200 entries the minimum is the oldest one, and
    // only age removes any.
    db.query("DELETE FROM deletion_log WHERE church = ? AND (at < ? OR rev < (SELECT MIN(rev) FROM "
             "(SELECT rev FROM deletion_log WHERE church = ? ORDER BY rev DESC LIMIT ?) AS kept))",
             {church, entry.at - deletion_log_days * day_ms, church, deletion_log_most});
}

// Strictly after `rev`, oldest first, so passing the last revision seen does not bring that entry
// back.
std::vector<DeletionEntry> deletions_after(Store& store, const std::string& church, std::int64_t rev) {
    std::vector<DeletionEntry> out;
    for (const auto& row : store.connection().query(
             "SELECT rev, at, entry FROM deletion_log WHERE church = ? AND rev > ? ORDER BY rev",
             {church, rev}))
        out.push_back(DeletionEntry{row.integer(0), row.integer(1), row.text(2)});
    return out;
}

// These names are stored with each entry and inside its id, and release_held and held_keys spell
// out 'new' in their SQL. Changing one would leave rows already stored under the old name
// unmatched.
std::string_view held_kind_name(HeldKind kind) {
    switch (kind) {
    case HeldKind::new_record:
        return "new";
    case HeldKind::edit:
        return "edit";
    case HeldKind::field:
        return "field";
    }
    return "new";
}

std::optional<HeldKind> parse_held_kind(std::string_view name) {
    // A new kind must be listed here as well; otherwise its name does not parse, and held_records
    // reads its rows as new records.
    for (HeldKind kind : {HeldKind::new_record, HeldKind::edit, HeldKind::field})
        if (held_kind_name(kind) == name) return kind;
    return std::nullopt;
}

// Gives `new:coll:rid` for a new record and `edit:account:coll:rid` or `field:account:coll:rid`
// for the others. New records leave the account out, so the same record sent by two accounts
// shares one entry. The id field of the record passed in is not looked at.
std::string held_id(const HeldRecord& record) {
    std::string id(held_kind_name(record.kind));
    id += ':';
    if (record.kind != HeldKind::new_record) id += record.account + ':';
    return id + record.coll + ':' + record.rid;
}

namespace {

// Earlier values written over the same record stay beside the new ones, unless the same field
// was written over again.
void join_earlier_fields(Store& store, const std::string& church, HeldRecord& record) {
    auto rows = store.connection().query("SELECT data, fields FROM held_records WHERE church = ? AND id = ?",
                                         {church, held_id(record)});
    if (rows.empty()) return;
    Json earlier = read_stored_json(rows.front().text(0));
    Json earlier_fields = read_stored_json(rows.front().text(1));
    Json values = read_stored_json(record.data);
    Json fields = read_stored_json(record.fields);
    // Nothing is joined when a text is not of the expected type; the new entry then stays as
    // given.
    if (!earlier.is_object() || !values.is_object() || !fields.is_array() || !earlier_fields.is_array())
        return;
    for (const auto& name : earlier_fields) {
        // A name already among the new values keeps the newer value.
        if (!name.is_string() || values.contains(name.get<std::string>())) continue;
        fields.push_back(name);
        // A field listed without a value stays listed without one: operator[] on a missing name
        // would add a null instead.
        if (earlier.contains(name.get<std::string>()))
            values[name.get<std::string>()] = earlier[name.get<std::string>()];
    }
    // With `replace`, invalid UTF-8 becomes the replacement character; the default handler would
    // throw.
    record.data = values.dump(-1, ' ', false, Json::error_handler_t::replace);
    record.fields = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

HoldOutcome hold_record(Store& store, const std::string& church, const HeldRecord& given, std::int64_t rev) {
    HeldRecord record = given;
    if (record.kind == HeldKind::field) join_earlier_fields(store, church, record);
    // Measured after the join, which can push the data over the limit. Returning before the delete
    // leaves the earlier entry in place.
    if (record.data.size() > held_record_bytes || record.server.size() > held_record_bytes)
        return HoldOutcome::too_large;
    auto& db = store.connection();
    std::string id = held_id(record);
    // RETURNING tells whether an entry with this id was there. If so, its place is free again and
    // the new one goes in without the checks for room, as the list does not grow. If not, nothing
    // was deleted, so returning list_full leaves the table as it was.
    auto replaced =
        db.query("DELETE FROM held_records WHERE church = ? AND id = ? RETURNING id", {church, id});
    if (replaced.empty() && (held_count(store, church) >= held_records_most ||
                             held_count_of(store, church, record.account) >= held_records_per_account))
        return HoldOutcome::list_full;
    db.query("INSERT INTO held_records (church, id, kind, coll, rid, data, server, fields, why, account, "
             "by_name, at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {church, id, std::string(held_kind_name(record.kind)), record.coll, record.rid, record.data,
              record.server, record.fields, record.why, record.account, record.by_name, record.at});
    set_held_revision(store, church, rev);
    return HoldOutcome::held;
}

// Held edits and field values of the same record stay. Neither this nor drop_held moves held_rev;
// that is a separate call to set_held_revision.
bool release_held(Store& store, const std::string& church, const std::string& coll, const std::string& rid) {
    auto gone = store.connection().query(
        "DELETE FROM held_records WHERE church = ? AND coll = ? AND rid = ? AND kind = 'new' RETURNING rid",
        {church, coll, rid});
    return !gone.empty();
}

// A second drop of the same id returns false, as the row is already gone.
bool drop_held(Store& store, const std::string& church, const std::string& id) {
    auto gone = store.connection().query("DELETE FROM held_records WHERE church = ? AND id = ? RETURNING id",
                                         {church, id});
    return !gone.empty();
}

void set_held_revision(Store& store, const std::string& church, std::int64_t rev) {
    store.connection().query("UPDATE churches SET held_rev = ? WHERE id = ?", {rev, church});
}

// A church without a row reads as revision 0.
std::int64_t held_revision(Store& store, const std::string& church) {
    auto rows = store.connection().query("SELECT held_rev FROM churches WHERE id = ?", {church});
    return rows.empty() ? 0 : rows.front().integer(0);
}

std::int64_t held_count(Store& store, const std::string& church) {
    auto rows = store.connection().query("SELECT COUNT(*) FROM held_records WHERE church = ?", {church});
    return rows.empty() ? 0 : rows.front().integer(0);
}

std::int64_t held_count_of(Store& store, const std::string& church, const std::string& account) {
    auto rows = store.connection().query("SELECT COUNT(*) FROM held_records WHERE church = ? AND account = ?",
                                         {church, account});
    return rows.empty() ? 0 : rows.front().integer(0);
}

std::vector<HeldRecord> held_records(Store& store, const std::string& church) {
    std::vector<HeldRecord> out;
    // The columns are selected in the order of HeldRecord's fields, because the entry is filled by
    // position; a field added or moved there needs the same change here. Collection, record and id
    // settle the order of entries with the same time.
    for (const auto& row : store.connection().query(
             "SELECT coll, rid, data, account, by_name, at, kind, server, fields, why, id FROM held_records "
             "WHERE church = ? ORDER BY at, coll, rid, id",
             {church}))
        out.push_back(HeldRecord{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4),
                                 row.integer(5), parse_held_kind(row.text(6)).value_or(HeldKind::new_record),
                                 row.text(7), row.text(8), row.text(9), row.text(10)});
    return out;
}

// No pair comes twice, since a new record's id is made of just these two values after the kind.
std::vector<std::pair<std::string, std::string>> held_keys(Store& store, const std::string& church) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : store.connection().query(
             "SELECT coll, rid FROM held_records WHERE church = ? AND kind = 'new'", {church}))
        out.emplace_back(row.text(0), row.text(1));
    return out;
}

} // namespace torvane
