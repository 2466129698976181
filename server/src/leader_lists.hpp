#pragma once
// What a service's leaders read beside its records: a short log of deleted donations, and the new
// records that the role table refused, held until a leader takes one in or drops it.
#include "store.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

// The log keeps at most this many entries per service, none older than a year.
constexpr std::int64_t deletion_log_most = 200;
constexpr std::int64_t deletion_log_days = 366;
// At most this many held records per service; larger ones are not held.
constexpr std::int64_t held_records_most = 100;
constexpr std::size_t held_record_bytes = 16 * 1024;

struct DeletionEntry {
    // The revision of the deletion; entries are sent after the cursor that passed it.
    std::int64_t rev = 0;
    std::int64_t at = 0;
    // JSON text: by, no (receipt number), donor, amount, date, type.
    std::string entry;
};

void log_deletion(Store& store, const std::string& church, const DeletionEntry& entry);
std::vector<DeletionEntry> deletions_after(Store& store, const std::string& church, std::int64_t rev);

struct HeldRecord {
    std::string coll;
    std::string rid;
    std::string data;
    std::string account;
    std::string by_name;
    std::int64_t at = 0;
};

// A second refusal of the same record replaces the first. Under the service's revision lock; `rev`
// becomes the held list's revision, so devices whose cursor lies before it get the list again.
void hold_record(Store& store, const std::string& church, const HeldRecord& record, std::int64_t rev);
// True when a held record went (taken in by a stored version, or dropped by a leader).
bool release_held(Store& store, const std::string& church, const std::string& coll, const std::string& rid);
void set_held_revision(Store& store, const std::string& church, std::int64_t rev);
std::int64_t held_revision(Store& store, const std::string& church);
std::vector<HeldRecord> held_records(Store& store, const std::string& church);
std::vector<std::pair<std::string, std::string>> held_keys(Store& store, const std::string& church);

} // namespace torvane
