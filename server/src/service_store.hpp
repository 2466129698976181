// What belongs to a whole service beside its records: the receipt numbers handed out, the
// service's details and settings, and the keys that make a repeated creation answer with the
// service it made the first time.
#pragma once

#include "errors.hpp"
#include "store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace torvane {

// The service's details and settings as the leader last sent them, and the revision they took.
struct ServiceDetails {
    std::string text;
    std::int64_t rev = 0;
};

// A run of receipt numbers given to one device: from, from + 1, ..., from + count - 1.
struct ReceiptBlock {
    std::int64_t from = 0;
    std::int64_t count = 0;
};

// The most numbers one block holds.
constexpr std::int64_t receipt_block_most = 100;
// The highest a block may start: every number of it, and the one after, stays exact in a
// JavaScript number, so a device's `+= 1` always moves on.
constexpr std::int64_t receipt_number_most = (std::int64_t(1) << 53) - 1 - receipt_block_most;
// A number further than this above the service's count of donations was never handed out: it
// counts for nothing in the numbering.
constexpr std::int64_t receipt_number_slack = 1'000'000;
// How far a restore moves every service's counter on, past the blocks handed out between the
// backup and the restore, which the restored database does not know.
constexpr std::int64_t receipt_restore_margin = 10'000;

// Hands out `count` receipt numbers above every number handed out before, above `above` (the
// device's own next number) and above every number a stored donation carries; a number beyond
// the service's bound counts for nothing. Call it under the service's revision lock.
ReceiptBlock take_receipt_block(Store& store, const std::string& church, std::int64_t above,
                                std::int64_t count);

// The receipt numbers of the donations one push stores: a number above the service's counter
// moves it on, so later blocks start above it; one beyond the bound does not. Used under the
// service's revision lock.
class ReceiptNumbering {
  public:
    ReceiptNumbering(Store& store, const std::string& church) : store_(store), church_(church) {}
    // False when the donation's number lies beyond the bound (or is too long to read exactly).
    // A number the stored version already carried is not judged again.
    bool counts(const Json& donation, const StoredRecord* stored);
    // Moves the counter above the numbers that counted.
    void save();

  private:
    Store& store_;
    const std::string& church_;
    std::optional<std::int64_t> counter_;
    std::optional<std::int64_t> bound_;
    std::int64_t highest_ = 0;
};

// After a restore from a backup, each service's revisions and receipt numbers go on above every
// one handed out before the restore, including those after the backup that the database lost:
// revisions from a thousand times the restore's time in milliseconds (and at least
// restore_revision_margin past the backup's newest), receipt numbers from receipt_restore_margin
// past the counter.
constexpr std::int64_t restore_revisions_per_ms = 1000;
constexpr std::int64_t restore_revision_margin = 10'000'000'000;
void continue_after_restore(Store& store, std::int64_t now_ms);

std::optional<ServiceDetails> service_details(Store& store, const std::string& church);
// Also renames the service when the details carry a name.
void save_service_details(Store& store, const std::string& church, const ServiceDetails& details,
                          const std::string& name);

// The recovery PIN's hash: the PIN that claims the service and resets a leader's PIN.
void set_recovery_hash(Store& store, const std::string& church, const std::string& hash);

struct Creation {
    std::string church;
    std::string account;
};

// Claims a creation key for a new service; when an earlier request claimed it, yields what that
// request made. Keys older than a day are forgotten.
std::optional<Creation> claim_creation_key(Store& store, const std::string& digest, std::int64_t now);
void record_creation(Store& store, const std::string& digest, const Creation& creation);

// A device key is issued at a successful login and proves, at the account's next login from that
// device, that the device logged in before: its failed PINs count on a budget of its own.
std::string issue_device_key(Store& store, const std::string& account, const std::string& device,
                             std::int64_t now);
// The key's digest when it was issued to this account; empty otherwise.
std::string proven_device(Store& store, const std::string& account, const std::string& key);

// Ties a token to the device it was issued to, so that the leader can sign that device out.
void bind_token_device(Store& store, const std::string& token, const std::string& device);
// Ties a token issued without a device (by an older client, or before the device was known) to the
// first device it syncs on; a token bound already stays as it was.
void bind_unbound_token(Store& store, const std::string& digest, const std::string& device);
// The device name a token that is bound to none syncs as when its client names no device.
std::string unnamed_device_of(const std::string& digest);
// Signs one device out of an account: its tokens end (bad_token), its device key and its device
// row go. Every token is bound to the device it syncs on, or syncs as the device named for it, so
// none of that device's stays.
void revoke_device(Store& store, const std::string& church, const std::string& account,
                   const std::string& device);

} // namespace torvane
