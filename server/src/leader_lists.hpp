#pragma once
// What a service's leaders read beside its records: a short log of deleted donations, and the held
// list: work that could not go in as sent (refused new records and edits, values written over),
// held until a leader takes it in or drops it.
#include "store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

// The log keeps at most this many entries per service, none older than a year.
constexpr std::int64_t deletion_log_most = 200;
constexpr std::int64_t deletion_log_days = 366;
// Each text of an entry (who deleted it, the receipt number, the donor, the date, the type) is
// cut to this many bytes, so that the whole log stays near 300 KiB.
constexpr std::size_t deletion_text_bytes = 200;
// At most this many held entries per service; larger ones are not held (each of its texts counts
// on its own).
constexpr std::int64_t held_records_most = 100;
// One account's entries take at most this share of the list, so that one device's refused work
// never keeps another's from the leaders.
constexpr std::int64_t held_records_per_account = 25;
constexpr std::size_t held_record_bytes = 16 * 1024;

struct DeletionEntry {
    // The revision of the deletion; entries are sent after the cursor that passed it.
    std::int64_t rev = 0;
    std::int64_t at = 0;
    // JSON text: by, no (receipt number), donor, amount, date, type.
    std::string entry;
};

// The text cut to at most `most` bytes, never inside a character.
std::string bounded_text(std::string text, std::size_t most);

void log_deletion(Store& store, const std::string& church, const DeletionEntry& entry);
std::vector<DeletionEntry> deletions_after(Store& store, const std::string& church, std::int64_t rev);

// What a held entry holds. Each kind is offered only to leader apps that name it in their sync
// request (`heldKinds`; an app that names none understands only new records), since an app that
// took an entry for another kind would apply it wrongly. A new kind goes here and in held_kind_name.
enum class HeldKind {
    // A new record the role table refused: the device's record.
    new_record,
    // A refused change to a record the server holds: the device's version beside the server's.
    edit,
    // Values of fields that a later push wrote over: those values beside the record as stored.
    field,
};
std::string_view held_kind_name(HeldKind kind);
std::optional<HeldKind> parse_held_kind(std::string_view name);

struct HeldRecord {
    std::string coll;
    std::string rid;
    // The device's record (new, edit), or the values written over (field), as JSON text.
    std::string data;
    std::string account;
    std::string by_name;
    std::int64_t at = 0;
    HeldKind kind = HeldKind::new_record;
    // The record as the server held it beside the entry; empty for a new record.
    std::string server;
    // JSON list of field names: those the device changed (edit; empty when it did not say), or
    // those written over (field).
    std::string fields;
    // Why a change was refused: "outside" (the record left the account's reach) or "role".
    std::string why;
    // Filled in when read: kind, account (edits and fields only), collection and id.
    std::string id;
};

// Who and what an entry is about: a second entry of the same kind for the same record (and, for
// edits and fields, the same account) takes the first one's place.
std::string held_id(const HeldRecord& record);

// list_full also when the entry's account holds its whole share.
enum class HoldOutcome { held, list_full, too_large };

// Under the service's revision lock; `rev` becomes the held list's revision, so devices whose
// cursor lies before it get the list again. Values written over the same record again join the
// entry that holds the earlier ones.
HoldOutcome hold_record(Store& store, const std::string& church, const HeldRecord& record, std::int64_t rev);
// True when held new records of this record went (taken in by a stored version).
bool release_held(Store& store, const std::string& church, const std::string& coll, const std::string& rid);
// True when the entry went (dropped or taken in by a leader).
bool drop_held(Store& store, const std::string& church, const std::string& id);
void set_held_revision(Store& store, const std::string& church, std::int64_t rev);
std::int64_t held_revision(Store& store, const std::string& church);
std::int64_t held_count(Store& store, const std::string& church);
std::int64_t held_count_of(Store& store, const std::string& church, const std::string& account);
std::vector<HeldRecord> held_records(Store& store, const std::string& church);
// The records for which a new record is held.
std::vector<std::pair<std::string, std::string>> held_keys(Store& store, const std::string& church);

} // namespace torvane
