#include "leader_lists.hpp"

namespace torvane {
namespace {

constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

} // namespace

void log_deletion(Store& store, const std::string& church, const DeletionEntry& entry) {
    auto& db = store.connection();
    db.query("INSERT INTO deletion_log (church, rev, at, entry) VALUES (?, ?, ?, ?)",
             {church, entry.rev, entry.at, entry.entry});
    db.query("DELETE FROM deletion_log WHERE church = ? AND (at < ? OR rev < (SELECT MIN(rev) FROM "
             "(SELECT rev FROM deletion_log WHERE church = ? ORDER BY rev DESC LIMIT ?) AS kept))",
             {church, entry.at - deletion_log_days * day_ms, church, deletion_log_most});
}

std::vector<DeletionEntry> deletions_after(Store& store, const std::string& church, std::int64_t rev) {
    std::vector<DeletionEntry> out;
    for (const auto& row : store.connection().query(
             "SELECT rev, at, entry FROM deletion_log WHERE church = ? AND rev > ? ORDER BY rev",
             {church, rev}))
        out.push_back(DeletionEntry{row.integer(0), row.integer(1), row.text(2)});
    return out;
}

void hold_record(Store& store, const std::string& church, const HeldRecord& record, std::int64_t rev) {
    auto& db = store.connection();
    db.query("DELETE FROM held_records WHERE church = ? AND coll = ? AND rid = ?",
             {church, record.coll, record.rid});
    auto count = db.query("SELECT COUNT(*) FROM held_records WHERE church = ?", {church});
    if (!count.empty() && count.front().integer(0) >= held_records_most) return;
    db.query("INSERT INTO held_records (church, coll, rid, data, account, by_name, at) VALUES (?, ?, ?, ?, "
             "?, ?, ?)",
             {church, record.coll, record.rid, record.data, record.account, record.by_name, record.at});
    set_held_revision(store, church, rev);
}

bool release_held(Store& store, const std::string& church, const std::string& coll, const std::string& rid) {
    auto gone = store.connection().query(
        "DELETE FROM held_records WHERE church = ? AND coll = ? AND rid = ? RETURNING rid",
        {church, coll, rid});
    return !gone.empty();
}

void set_held_revision(Store& store, const std::string& church, std::int64_t rev) {
    store.connection().query("UPDATE churches SET held_rev = ? WHERE id = ?", {rev, church});
}

std::int64_t held_revision(Store& store, const std::string& church) {
    auto rows = store.connection().query("SELECT held_rev FROM churches WHERE id = ?", {church});
    return rows.empty() ? 0 : rows.front().integer(0);
}

std::vector<HeldRecord> held_records(Store& store, const std::string& church) {
    std::vector<HeldRecord> out;
    for (const auto& row : store.connection().query("SELECT coll, rid, data, account, by_name, at FROM "
                                                    "held_records WHERE church = ? ORDER BY at, coll, rid",
                                                    {church}))
        out.push_back(
            HeldRecord{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.integer(5)});
    return out;
}

std::vector<std::pair<std::string, std::string>> held_keys(Store& store, const std::string& church) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row :
         store.connection().query("SELECT coll, rid FROM held_records WHERE church = ?", {church}))
        out.emplace_back(row.text(0), row.text(1));
    return out;
}

} // namespace torvane
