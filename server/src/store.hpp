#pragma once
// Every query the operations make, as plain records in and out. One SQL text serves both engines;
// the few places where they differ (lists bound as one parameter, row locks) are chosen by dialect.
#include "change_note.hpp"
#include "sql.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace torvane {

struct Church {
    std::string id;
    std::string code;
    std::string name;
    std::optional<std::string> recovery_hash;
    std::int64_t rev = 0;
    // Changes when the database is restored from a backup; cursors of another epoch mean nothing.
    std::string epoch;
};

struct Account {
    std::string id;
    std::string church;
    std::string name;
    std::string role;
    std::string stage;
    std::vector<std::string> classes;
    std::string servant_id;
    std::string pin_hash;
    bool active = true;
};

// A token as stored: whose it is, when it last served, and why it ended, if it did.
struct TokenState {
    Account account;
    std::int64_t last_used = 0;
    std::string ended;
    // The device it is bound to; empty until its first sync when it was issued without one.
    std::string device;
};

// Why a token stopped working before its time.
inline constexpr std::string_view ended_by_pin_change = "pin_changed";
// Its account was stopped, or the leader signed its device out; answered bad_token with this
// reason, so the device can say which.
inline constexpr std::string_view ended_by_stop = "stopped";
inline constexpr std::string_view ended_by_revoke = "revoked";

struct Device {
    std::string device_id;
    std::string account;
    std::string label;
    std::int64_t last_seen = 0;
    // The scope the device is known to hold.
    std::string scope;
    // A scope change sent in an answer with this revision; it holds once the device's cursor
    // reaches that revision, so a lost answer is sent again.
    std::string pending_scope;
    std::int64_t pending_rev = 0;
};

struct StoredRecord {
    std::string coll;
    std::string rid;
    std::int64_t rev = 0;
    bool deleted = false;
    std::string data;
    std::string scope;
    std::string member;
};

// What an answer row holds beside its record, its collection and its id: the names of its members.
constexpr std::size_t answer_row_overhead = 40;

struct PageEntry {
    std::int64_t rev = 0;
    StoredRecord record;
};

struct JoinRequest {
    std::string id;
    std::string church;
    std::string name;
    std::string phone;
    std::string class_id;
    std::string pin_hash;
    std::string secret_hash;
    std::string status;
    std::int64_t created = 0;
};

// Failed attempts that the database could not record (a full disk), counted by the process
// meanwhile, so that limits hold while reads go on.
class UnrecordedAttempts {
  public:
    std::int64_t count(const std::string& key, std::int64_t since);
    void add(const std::string& id, const std::string& key, std::int64_t at);
    void remove(const std::string& id);
    void forget_before(const std::string& key, std::int64_t before);

  private:
    struct Attempt {
        std::string key;
        std::int64_t at = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Attempt> attempts_;
};

enum class ScopeMatch { inside, outside };
enum class Liveness { live_only, any };

class Store {
  public:
    explicit Store(SqlConnection& connection) : db_(connection) {}
    SqlConnection& connection() { return db_; }

    // Services
    std::optional<Church> church_by_code(const std::string& code);
    std::optional<Church> church_by_id(const std::string& id);
    bool insert_church(const Church& church, std::int64_t now);
    // Holds the service's row until the transaction ends, so revisions are handed out in order.
    std::int64_t lock_revisions(const std::string& church);
    // The same lock, for changes that must not interleave with another process's (two claims, two
    // decisions of one request, the last leader stopped twice).
    void lock_service(const std::string& church) { lock_revisions(church); }
    // The same lock, taken with the next statement whose answer is read (one round trip less).
    void claim_service(const std::string& church);
    void set_revision(const std::string& church, std::int64_t rev);
    void delete_church(const std::string& church);
    // Gives every service a new epoch, after a restore.
    void renew_epochs(const std::string& epoch);

    // Accounts and tokens
    void insert_account(const Account& account, std::int64_t now);
    void update_account(const Account& account);
    std::optional<Account> account_by_id(const std::string& id);
    std::vector<Account> accounts_of(const std::string& church, Liveness liveness);
    std::int64_t active_admins(const std::string& church);
    void insert_token(const std::string& digest, const std::string& account, std::int64_t now);
    // The token, ended or not, with its account, active or stopped.
    std::optional<TokenState> token(const std::string& digest);
    void touch_token(const std::string& digest, std::int64_t now);
    // Ends every token of the account but the one kept (empty: none kept).
    void end_tokens_of(const std::string& account, std::string_view why, const std::string& kept);
    void delete_token(const std::string& digest);
    // Drops the account's tokens that have not served since `before`.
    void forget_tokens_unused_since(const std::string& account, std::int64_t before);

    // Devices
    // Kept per account on the device, so that a device shared by several accounts tells none of
    // them what another held.
    std::optional<Device> device(const std::string& church, const std::string& device_id,
                                 const std::string& account);
    void save_device(const std::string& church, const Device& device);
    std::vector<Device> devices_of(const std::string& church);

    // Records and the change log
    std::optional<StoredRecord> record(const std::string& church, const std::string& coll,
                                       const std::string& rid);
    void save_record(const std::string& church, const StoredRecord& record);
    // `none` skips looking for older entries of a record that never existed before.
    enum class Prior { may_exist, none };
    void add_change(const std::string& church, std::int64_t rev, const std::string& coll,
                    const std::string& rid, const std::string& scope, const std::string& kind,
                    Prior prior = Prior::may_exist);
    // Whether any live record carries this scope key.
    bool scope_in_use(const std::string& church, const std::string& scope);
    std::vector<StoredRecord> live_records(const std::string& church, const std::string& coll);
    std::vector<StoredRecord> dependants_elsewhere(const std::string& church, const std::string& member,
                                                   const std::string& scope);
    // Which of these members some follow-up or donation names.
    std::set<std::string> members_referenced(const std::string& church, const std::set<std::string>& members);
    std::vector<StoredRecord> records_among(const std::string& church, const std::string& coll,
                                            const std::set<std::string>& rids);
    std::vector<StoredRecord> records_by_scope(const std::string& church, const std::set<std::string>& scopes,
                                               ScopeMatch match, Liveness liveness);
    std::set<std::string> members_in(const std::string& church, const std::set<std::string>& scopes);
    // The revision and size in an answer of each row of a page (at most `limit`), without
    // reading the records, so that a page can end where its rows reach an answer's size.
    std::vector<std::pair<std::int64_t, std::size_t>> page_sizes(const std::string& church,
                                                                 const std::set<std::string>* scopes,
                                                                 std::int64_t after, std::int64_t upto,
                                                                 std::int64_t limit);
    std::vector<PageEntry> page_for_everything(const std::string& church, std::int64_t after,
                                               std::int64_t upto, std::int64_t limit);
    std::vector<PageEntry> page_for_scopes(const std::string& church, const std::set<std::string>& scopes,
                                           std::int64_t after, std::int64_t upto, std::int64_t limit);

    // Join requests
    void insert_request(const JoinRequest& request);
    std::optional<JoinRequest> request_by_id(const std::string& id);
    bool pending_request_exists(const std::string& church, const std::string& phone, const std::string& name);
    std::vector<JoinRequest> requests_of(const std::string& church);
    void set_request_status(const std::string& id, const std::string& status, std::int64_t now);

    // Failed attempts, for rate limits that hold across processes
    // Holds a lock named by the key until the transaction ends, so that counting and adding
    // attempts of one key take turns across processes (SQLite's single writer already does).
    void lock_key(const std::string& key);
    std::int64_t attempts_since(const std::string& key, std::int64_t since);
    void add_attempt(const std::string& id, const std::string& key, std::int64_t at);
    void remove_attempt(const std::string& id);
    void forget_attempts_before(const std::string& key, std::int64_t before);
    // Failed attempts counted by the process are counted too; `records` says whether new ones go
    // there instead of into the database.
    enum class Records { in_database, in_process };
    void count_attempts_in(UnrecordedAttempts* process, Records records) {
        process_attempts_ = process;
        records_ = records;
    }

    // Collects the revision and the scope keys that the writes change, for devices waiting for
    // news once they commit.
    void note_changes_in(ChangeNote* note) { note_ = note; }

  private:
    enum class ListMatch { inside, outside };
    // "column IN list" for a list bound as one JSON parameter, in the engine's best form.
    std::string in_list_sql(std::string_view column, ListMatch match = ListMatch::inside) const;
    // The rows of records that meet `condition` for each item of a list bound as one JSON
    // parameter (`listed.value`; the list is the first parameter): a long list, such as the ids
    // of a large push, is looked up item by item through an index, not compared with every row.
    std::string listed_lookup_sql(std::string_view columns, std::string_view condition) const;

    SqlConnection& db_;
    UnrecordedAttempts* process_attempts_ = nullptr;
    Records records_ = Records::in_database;
    ChangeNote* note_ = nullptr;
};

std::string classes_to_text(const std::vector<std::string>& classes);
std::vector<std::string> classes_from_text(const std::string& text);

} // namespace torvane
