/*
 * Keeps a service's counters, details and keys as plain SQL updates on the churches, tokens,
 * device_keys and creation_keys rows. Receipt numbers flow one way: texts on stored donations are
 * parsed to integers, their highest value feeds the counter once, and from then on the counter
 * column alone gives the next block. take_receipt_block moves that counter for a device asking for
 * numbers, while ReceiptNumbering moves it for numbers arriving in a push, with counts called per
 * donation and save once at the end. Tokens and keys are looked up by their SHA-256 digest.
 */
#include "service_store.hpp"

#include "crypto.hpp"
#include "json_reading.hpp"

#include <algorithm>
#include <limits>

namespace torvane {
namespace {

// Digits beyond what an exact number holds read as beyond every bound.
constexpr std::int64_t unreadable_receipt = std::numeric_limits<std::int64_t>::max();

// The number in a receipt text: the digits after the first "R-" that has any, as the devices read
// it; 0 without one.
std::int64_t receipt_number(const std::string& text) {
    // An "R-" without a digit right after it is skipped and the search goes on: "R-x R-12" gives
    // 12, and "R-007" gives 7.
    for (auto at = text.find("R-"); at != std::string::npos; at = text.find("R-", at + 1)) {
        std::size_t i = at + 2;
        if (i >= text.size() || text[i] < '0' || text[i] > '9') continue;
        std::int64_t number = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Tested before the multiplication, so number * 10 plus the digit stays at or below
            // receipt_number_most and cannot overflow.
            if (number > (receipt_number_most - (text[i] - '0')) / 10) return unreadable_receipt;
            number = number * 10 + (text[i] - '0');
        }
        return number;
    }
    return 0;
}

std::int64_t donation_number(const Json& data) {
    return data.is_object() ? receipt_number(text_member(data, "no")) : 0;
}

// With 20 live donations the bound is 1,000,020. It grows with the service, so real numbering
// stays under it while a wildly high number falls outside.
std::int64_t receipt_bound(std::int64_t donations) {
    return donations + receipt_number_slack;
}

// The highest stored number within the bound.
std::int64_t highest_stored_receipt(Store& store, const std::string& church) {
    auto donations = store.live_records(church, "donations");
    std::int64_t bound = receipt_bound(std::int64_t(donations.size()));
    std::int64_t top = 0;
    for (const auto& record : donations) {
        std::int64_t number = donation_number(read_stored_json(record.data));
        // A number past the bound is passed over, not clamped, so one mistyped receipt does not
        // drag the counter up. unreadable_receipt drops out by the same test.
        if (number <= bound) top = std::max(top, number);
    }
    return top;
}

std::int64_t live_donations(Store& store, const std::string& church) {
    auto rows = store.connection().query(
        "SELECT COUNT(*) FROM records WHERE church = ? AND coll = 'donations' AND deleted = 0", {church});
    return rows.empty() ? 0 : rows.front().integer(0);
}

// The default value, zero and unread, tells receipt_next to derive the number from the stored
// donations.
struct ReceiptCounter {
    std::int64_t next = 0;
    // Whether the stored numbers were read into it (older servers read them for the first block
    // only).
    bool read = false;
};

// A counter outside the exact range (left by an older server's fault) is read again from the
// stored numbers.
ReceiptCounter stored_counter(Store& store, const std::string& church) {
    auto rows =
        store.connection().query("SELECT receipt_next, receipts_read FROM churches WHERE id = ?", {church});
    if (rows.empty()) return {};
    ReceiptCounter counter{rows.front().integer(0), rows.front().integer(1) != 0};
    // Returning the default also drops the read flag, which is what makes receipt_next scan the
    // donations again.
    if (counter.next < 0 || counter.next > receipt_number_most) return {};
    return counter;
}

// The service's next number: above the counter and every stored number within the bound.
std::int64_t receipt_next(Store& store, const std::string& church) {
    ReceiptCounter counter = stored_counter(store, church);
    // An unread counter of 5 with a highest stored receipt of 40 gives 41. Once the flag is set,
    // the scan of all donations is skipped.
    if (!counter.read) counter.next = std::max(counter.next, highest_stored_receipt(store, church) + 1);
    // Numbering starts at 1 because donation_number uses 0 for a donation without a number.
    return std::max<std::int64_t>(counter.next, 1);
}

// Setting receipts_read ends the scanning for good, so next must already cover the stored numbers;
// both callers build it from receipt_next.
void save_receipt_next(Store& store, const std::string& church, std::int64_t next) {
    store.connection().query("UPDATE churches SET receipt_next = ?, receipts_read = 1 WHERE id = ?",
                             {next, church});
}

constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

} // namespace

// With the counter at 41, above at 50, 20 donations and a count of 500, the count is cut to 100,
// the block runs from 50 to 149 and 150 is saved. Reading and saving the counter are separate
// statements, so without the lock two devices could get the same numbers.
ReceiptBlock take_receipt_block(Store& store, const std::string& church, std::int64_t above,
                                std::int64_t count) {
    count = std::clamp<std::int64_t>(count, 1, receipt_block_most);
    std::int64_t next = receipt_next(store, church);
    // The donations are counted only when the device is ahead of the counter; a device beyond the
    // bound is ignored and gets the service's own next number.
    if (above > next && above <= receipt_bound(live_donations(store, church))) next = above;
    // Far below by the bounds; checked all the same, so that next + count stays exact.
    next = std::min(next, receipt_number_most);
    save_receipt_next(store, church, next + count);
    return ReceiptBlock{next, count};
}

bool ReceiptNumbering::counts(const Json& donation, const StoredRecord* stored) {
    std::int64_t number = donation_number(donation);
    if (number == 0) return true;
    // Comes before the bound test, so an old donation with an out-of-range number can still be
    // edited.
    if (stored && number == donation_number(read_stored_json(stored->data))) return true;
    // The stored numbers not yet read into the counter are read at the next block, not here.
    if (!counter_) counter_ = stored_counter(store_, church_).next;
    // A number below the counter cannot collide with a later block, so it passes without the cost
    // of counting donations.
    if (number < *counter_) return true;
    // Counted at the first need and kept for this object's life, so donations stored during the
    // push do not widen the bound.
    if (!bound_) bound_ = receipt_bound(live_donations(store_, church_));
    if (number > *bound_) return false;
    // With the counter at 41, receipts 60 and 45 leave 60 here, and save then writes 61.
    highest_ = std::max(highest_, number);
    return true;
}

void ReceiptNumbering::save() {
    // Zero means no number reached the counter, so the row is left alone. The update below leaves
    // receipts_read as it was, so an unread service still gets its scan at the next block.
    if (highest_ == 0) return;
    store_.connection().query("UPDATE churches SET receipt_next = ? WHERE id = ?", {highest_ + 1, church_});
}

void continue_after_restore(Store& store, std::int64_t now_ms) {
    auto& db = store.connection();
    for (const auto& row : db.query("SELECT id, rev FROM churches", {})) {
        std::string church = row.text(0);
        // The larger value wins, so a clock running behind still moves the revision on by the
        // margin.
        store.set_revision(
            church, std::max(now_ms * restore_revisions_per_ms, row.integer(1) + restore_revision_margin));
        // A counter of 41 becomes 10,041. Going through receipt_next first brings in the donations
        // of a service whose stored numbers were not yet read.
        save_receipt_next(
            store, church,
            std::min(receipt_next(store, church) + receipt_restore_margin, receipt_number_most));
    }
}

std::optional<ServiceDetails> service_details(Store& store, const std::string& church) {
    auto rows = store.connection().query("SELECT details, details_rev FROM churches WHERE id = ?", {church});
    // An empty details text counts as none saved, the same as an unknown service.
    if (rows.empty() || rows.front().text(0).empty()) return std::nullopt;
    return ServiceDetails{rows.front().text(0), rows.front().integer(1)};
}

void save_service_details(Store& store, const std::string& church, const ServiceDetails& details,
                          const std::string& name) {
    store.connection().query("UPDATE churches SET details = ?, details_rev = ? WHERE id = ?",
                             {details.text, details.rev, church});
    if (!name.empty()) store.connection().query("UPDATE churches SET name = ? WHERE id = ?", {name, church});
}

std::optional<Creation> claim_creation_key(Store& store, const std::string& digest, std::int64_t now) {
    auto& db = store.connection();
    // Runs before the insert, so a key older than a day can be claimed afresh instead of answering
    // with its old service.
    db.query("DELETE FROM creation_keys WHERE created < ?", {now - day_ms});
    // A second request with the key waits here until the first one's transaction ends.
    auto claimed =
        db.query("INSERT INTO creation_keys (digest, church, account, created) VALUES (?, '', '', ?) "
                 "ON CONFLICT (digest) DO NOTHING RETURNING digest",
                 {digest, now});
    // RETURNING yields a row only when this insert took the key, so a row means the caller is
    // first and should create the service, then call record_creation to fill the two empty
    // columns.
    if (!claimed.empty()) return std::nullopt;
    auto rows = db.query("SELECT church, account FROM creation_keys WHERE digest = ?", {digest});
    if (rows.empty()) return std::nullopt;
    return Creation{rows.front().text(0), rows.front().text(1)};
}

// The key itself leaves only through the return value; the table keeps its digest, which
// proven_device computes again to compare.
std::string issue_device_key(Store& store, const std::string& account, const std::string& device,
                             std::int64_t now) {
    std::string key = new_token();
    store.connection().query("INSERT INTO device_keys (digest, account, created, device) VALUES (?, ?, ?, ?)",
                             {sha256_hex(key), account, now, device});
    return key;
}

void bind_token_device(Store& store, const std::string& token, const std::string& device) {
    if (device.empty()) return;
    store.connection().query("UPDATE tokens SET device = ? WHERE digest = ?", {device, sha256_hex(token)});
}

// Takes the digest, where bind_token_device takes the token and hashes it. The empty-device
// condition sits in the update itself, so the first binding wins.
void bind_unbound_token(Store& store, const std::string& digest, const std::string& device) {
    store.connection().query("UPDATE tokens SET device = ? WHERE digest = ? AND device = ''",
                             {device, digest});
}

namespace {

// unnamed_device_of builds names from these two values and revoke_device takes them apart, giving
// 22 characters in all; both must keep the same form.
constexpr std::string_view unnamed_device = "token-";
constexpr std::size_t unnamed_digest_chars = 16;

} // namespace

std::string unnamed_device_of(const std::string& digest) {
    return std::string(unnamed_device) + digest.substr(0, unnamed_digest_chars);
}

void revoke_device(Store& store, const std::string& church, const std::string& account,
                   const std::string& device) {
    auto& db = store.connection();
    // Tokens that have already ended are left out, so they keep the reason they ended with.
    db.query("UPDATE tokens SET ended = ? WHERE account = ? AND device = ? AND ended = ''",
             {std::string(ended_by_revoke), account, device});
    // A device the server named for a token that names none: that token, still unbound.
    if (device.starts_with(unnamed_device) && device.size() == unnamed_device.size() + unnamed_digest_chars) {
        // The name holds just the first 16 characters of the digest, so the account's unbound live
        // tokens are compared by prefix.
        std::string prefix = device.substr(unnamed_device.size());
        for (const auto& row : db.query(
                 "SELECT digest FROM tokens WHERE account = ? AND device = '' AND ended = ''", {account}))
            if (row.text(0).starts_with(prefix))
                db.query("UPDATE tokens SET ended = ? WHERE digest = ?",
                         {std::string(ended_by_revoke), row.text(0)});
    }
    db.query("DELETE FROM device_keys WHERE account = ? AND device = ?", {account, device});
    db.query("DELETE FROM devices WHERE church = ? AND account = ? AND device_id = ?",
             {church, account, device});
}

std::string proven_device(Store& store, const std::string& account, const std::string& key) {
    if (key.empty()) return {};
    std::string digest = sha256_hex(key);
    auto rows = store.connection().query("SELECT account FROM device_keys WHERE digest = ?", {digest});
    // A key issued to another account gets the same empty answer as an unknown one.
    if (rows.empty() || rows.front().text(0) != account) return {};
    return digest;
}

void set_recovery_hash(Store& store, const std::string& church, const std::string& hash) {
    store.connection().query("UPDATE churches SET recovery_hash = ? WHERE id = ?", {hash, church});
}

// Completes the row claim_creation_key inserted; without that row the update changes nothing.
void record_creation(Store& store, const std::string& digest, const Creation& creation) {
    store.connection().query("UPDATE creation_keys SET church = ?, account = ? WHERE digest = ?",
                             {creation.church, creation.account, digest});
}

} // namespace torvane
