// One sync round: apply what the device pushed, within the account's scope, then answer every
// change after the device's cursor that the account may see.
#include "json_reading.hpp"
#include "leader_lists.hpp"
#include "meeting_marks.hpp"
#include "operations.hpp"
#include "pushed_fields.hpp"
#include "role_table.hpp"
#include "service_store.hpp"

#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace torvane {
using namespace support;

namespace {

struct PushedRow {
    std::string coll;
    std::string rid;
    bool deletion = false;
    Json data;
    // Meetings only: the members whose marks the device changed since it last exchanged the
    // meeting; none from older clients.
    std::optional<std::vector<std::string>> touched;
    // Meetings only: those of `touched` marked by one-tap marking, which the server takes only
    // for members it holds no mark for; and on a deletion, the meeting the twin was merged into.
    std::vector<std::string> defaults;
    std::string merged_into;
    // The fields the device changed since it last exchanged the record; none from older clients,
    // whose rows carry the whole record.
    std::optional<ChangedFields> changed;
    // The record as the device sent it, when only its changed fields went onto the stored one.
    std::optional<Json> sent;
    // Names the database cannot hold (a NUL character); refused and counted, never looked up.
    bool unusable = false;
    // The size of the record as JSON text, which decides where a large push is sliced.
    std::size_t bytes = 0;
};

std::size_t json_bytes(const Json& data) {
    return data.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

// A record larger than the limit is refused alone; the rest of the push is taken.
bool too_large(const Json& data, std::size_t most) {
    return json_bytes(data) > most;
}

// A large push is stored in slices of at most this many rows and bytes, each in its own write
// transaction, so that the writes of other services take their turns between them.
constexpr std::size_t slice_rows = 200;
constexpr std::size_t slice_bytes = 256 * 1024;

// The rows in slices, in the order sent.
std::vector<std::vector<PushedRow>> slices_of(std::vector<PushedRow> rows) {
    std::vector<std::vector<PushedRow>> slices(1);
    std::size_t bytes = 0;
    for (auto& row : rows) {
        if (!slices.back().empty() &&
            (slices.back().size() >= slice_rows || bytes + row.bytes > slice_bytes)) {
            slices.emplace_back();
            bytes = 0;
        }
        bytes += row.bytes;
        slices.back().push_back(std::move(row));
    }
    return slices;
}

// The optional members of a meeting's row that older servers never read.
bool decode_defaults(Input& input, const Json& item, PushedRow& row) {
    auto defaults = item.find("defaults");
    if (defaults == item.end()) return true;
    if (!defaults->is_array()) {
        input.fail("defaults must be a list of member ids");
        return false;
    }
    for (const auto& member : *defaults) {
        if (!member.is_string()) {
            input.fail("defaults must be a list of member ids");
            return false;
        }
        row.defaults.push_back(member.get<std::string>());
    }
    return true;
}

bool decode_merged_into(Input& input, const Json& item, PushedRow& row) {
    auto into = item.find("mergedInto");
    if (into == item.end()) return true;
    if (!into->is_string()) {
        input.fail("mergedInto must be a meeting id");
        return false;
    }
    row.merged_into = into->get<std::string>();
    return true;
}

std::vector<PushedRow> decode_rows(Input& input, const Json* changes, std::size_t record_bytes) {
    std::vector<PushedRow> rows;
    if (!changes) return rows;
    rows.reserve(changes->size());
    for (const auto& item : *changes) {
        if (!item.is_object()) {
            input.fail("every change must be an object");
            return {};
        }
        auto coll = item.find("coll");
        auto rid = item.find("rid");
        if (coll == item.end() || !coll->is_string() || rid == item.end() || !rid->is_string() ||
            rid->get<std::string>().empty()) {
            input.fail("every change needs coll and rid as text");
            return {};
        }
        PushedRow row;
        row.coll = coll->get<std::string>();
        row.rid = rid->get<std::string>();
        row.unusable = unusable_key(row.coll) || unusable_key(row.rid);
        auto del = item.find("del");
        if (del != item.end() &&
            ((del->is_number() && del->get<double>() != 0) || (del->is_boolean() && del->get<bool>()))) {
            row.deletion = true;
            if (!decode_merged_into(input, item, row)) return {};
            rows.push_back(std::move(row));
            continue;
        }
        auto data = item.find("data");
        if (data == item.end() || !data->is_object()) {
            input.fail("every change needs data as an object, or del");
            return {};
        }
        row.data = *data;
        row.bytes = json_bytes(row.data);
        row.unusable = row.unusable || row.bytes > record_bytes;
        auto marks = item.find("marks");
        if (marks != item.end()) {
            if (!marks->is_array()) {
                input.fail("marks must be a list of member ids");
                return {};
            }
            row.touched.emplace();
            for (const auto& member : *marks) {
                if (!member.is_string()) {
                    input.fail("marks must be a list of member ids");
                    return {};
                }
                row.touched->push_back(member.get<std::string>());
            }
        }
        if (!decode_defaults(input, item, row)) return {};
        if (std::string problem; !read_changed_fields(item, row.changed, problem)) {
            input.fail(std::move(problem));
            return {};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ClassInfo> class_infos(Store& store, const std::string& church) {
    std::vector<ClassInfo> out;
    for (const auto& record : store.live_records(church, "classes")) {
        out.push_back(ClassInfo{record.rid, text_member(read_stored_json(record.data), "stage")});
    }
    return out;
}

Role role_of(const Account& account) {
    return parse_role(account.role).value_or(Role::servant);
}

AccountScope account_scope(Store& store, const Account& account) {
    Role role = role_of(account);
    std::vector<ClassInfo> classes;
    if (role == Role::stage) classes = class_infos(store, account.church);
    return scope_of(role, account.stage, account.classes, classes);
}

std::string dump(const Json& data) {
    return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A donation the push deleted, for the deletion log.
struct DeletedDonation {
    std::int64_t rev = 0;
    Json data;
    std::string donor;
};

// The members of a pushed meeting whose stored marks the push's defaults left as they were.
struct MarksKept {
    std::string rid;
    std::vector<std::string> members;
};

// Applies pushed rows under the service's revision lock; what each role may write comes from the
// role table.
class Writer {
  public:
    Writer(Store& store, const std::string& church, Role role, const AccountScope& scope, std::int64_t rev)
        : store_(store), church_(church), role_(role), scope_(scope), rev_(rev), receipts_(store, church) {}

    std::int64_t rev() const { return rev_; }

    // Reads every stored version the push names in one query per collection, instead of one each.
    void preload(const std::vector<PushedRow>& rows) {
        std::map<std::string, std::set<std::string>> wanted;
        for (const auto& row : rows) {
            if (row.unusable) continue;
            wanted[row.coll].insert(row.rid);
            std::string member = row.deletion ? std::string() : member_reference(row.coll, row.data);
            if (!member.empty() && !unusable_key(member)) wanted["members"].insert(member);
        }
        for (const auto& [coll, rids] : wanted) {
            if (!is_known_collection(coll)) continue;
            for (const auto& rid : rids)
                known_[key(coll, rid)] = std::nullopt;
            for (auto& record : store_.records_among(church_, coll, rids))
                known_[key(coll, record.rid)] = record;
        }
        // Members new to the server have follow-ups or donations only if some were sent before them.
        for (const auto& row : rows)
            if (!row.unusable && row.coll == "members" && !known_[key(row.coll, row.rid)])
                new_members_.insert(row.rid);
        if (!new_members_.empty()) referenced_ = store_.members_referenced(church_, new_members_);
        for (const auto& [coll, rid] : held_keys(store_, church_))
            held_keys_.insert(key(coll, rid));
    }
    // The receipt numbers the push stored move the service's counter on.
    void save_receipt_numbers() { receipts_.save(); }
    bool released_held() const { return released_held_; }
    bool wrote_classes() const { return wrote_classes_; }
    const std::vector<DeletedDonation>& deleted_donations() const { return deleted_donations_; }
    // What goes to the leaders' held list: refused new records and edits, and values that this
    // push wrote over. Who and when are filled in by the caller.
    const std::vector<HeldRecord>& held() const { return held_; }
    const std::vector<std::pair<std::string, std::string>>& shown_back() const { return shown_back_; }
    const std::vector<MarksKept>& marks_kept() const { return marks_kept_; }

    // False when the row lies outside what the account may do.
    bool apply(PushedRow& row) {
        if (row.unusable || !is_known_collection(row.coll)) return false;
        auto stored = lookup(row.coll, row.rid);
        bool stored_live = stored && !stored->deleted;
        if (stored_live && !may_see(*stored)) {
            // The record left the account's reach while the device changed it.
            if (!row.deletion) hold_refused(row, &*stored, "outside");
            return false;
        }
        first_version_ = !stored;
        refused_by_role_ = false;
        if (row.deletion) return remove(row, stored_live ? &*stored : nullptr);
        if (row.coll == "meetings" && stored && stored->deleted)
            if (auto kept = merge_target(*stored)) return put_onto_kept(row, *kept);
        bool taken = put(row, stored_live ? &*stored : nullptr);
        if (!taken && refused_by_role_) hold_refused(row, stored_live ? &*stored : nullptr, "role");
        return taken;
    }

  private:
    static std::string key(const std::string& coll, const std::string& rid) { return coll + '\n' + rid; }

    // A refused new record, or a refused edit beside the server's version, waits for a leader.
    void hold_refused(const PushedRow& row, const StoredRecord* stored, const char* why) {
        HeldRecord held;
        held.coll = row.coll;
        held.rid = row.rid;
        held.data = dump(row.sent ? *row.sent : row.data);
        held.why = why;
        if (stored) {
            held.kind = HeldKind::edit;
            held.server = stored->data;
            if (row.changed) held.fields = dump(Json(row.changed->names));
        }
        held_.push_back(std::move(held));
    }

    // Only the fields the device changed go onto the stored record; the rest stays as stored.
    void take_changed_fields(PushedRow& row, const StoredRecord& stored) {
        Json kept = read_stored_json(stored.data);
        if (!kept.is_object()) return;
        Json merged = with_changed_fields(kept, row.data, *row.changed, written_over_);
        row.sent = std::move(row.data);
        row.data = std::move(merged);
    }

    void hold_written_over(const PushedRow& row, const std::string& stored_text) {
        HeldRecord held;
        held.kind = HeldKind::field;
        held.coll = row.coll;
        held.rid = row.rid;
        held.data = dump(written_over_.values);
        held.server = stored_text;
        held.fields = dump(Json(written_over_.names));
        held_.push_back(std::move(held));
    }

    std::optional<StoredRecord> lookup(const std::string& coll, const std::string& rid) {
        auto found = known_.find(key(coll, rid));
        if (found != known_.end()) return found->second;
        auto record = store_.record(church_, coll, rid);
        known_.emplace(key(coll, rid), record);
        return record;
    }

    void save(const StoredRecord& record) {
        store_.save_record(church_, record);
        known_[key(record.coll, record.rid)] = record;
    }

    bool may_see(const StoredRecord& record) {
        if (scope_.everything) return true;
        if (record.coll == "classes")
            return scope_.sees_class_record(record.rid, read_stored_json(record.data));
        return scope_.sees(record.scope);
    }

    // Where a record with this scope key lies for the account. A class is judged on the record as
    // given, so that a stage leader can neither take a class from another stage nor move one of
    // his out of it.
    Reach reach_of(const std::string& coll, const std::string& rid, const std::string& scope_key,
                   const Json& data) const {
        if (scope_key == shared_scope) return Reach::shared;
        bool own = coll == "classes" ? scope_.sees_class_record(rid, data) : scope_.sees(scope_key);
        return own ? Reach::own : Reach::outside;
    }

    bool writes_any(const std::string& coll) const {
        for (Action action : {Action::create, Action::edit, Action::mark, Action::remove})
            for (Reach reach : {Reach::own, Reach::shared})
                if (role_allows(role_, coll, action, reach)) return true;
        return false;
    }

    bool allows(const std::string& coll, Action action, Reach reach) {
        if (role_allows(role_, coll, action, reach)) return true;
        refused_by_role_ = true;
        return false;
    }

    bool remove(const PushedRow& row, const StoredRecord* stored) {
        // A record the server does not hold (or holds as deleted): nothing to delete, unless the
        // role may write nothing of its kind.
        if (!stored) return writes_any(row.coll);
        Json before = read_stored_json(stored->data);
        if (!allows(row.coll, Action::remove, reach_of(row.coll, row.rid, stored->scope, before)))
            return false;
        if (row.coll == "donations") note_deleted_donation(before);
        StoredRecord gone = *stored;
        gone.deleted = true;
        gone.rev = ++rev_;
        gone.data.clear();
        if (row.coll == "meetings") gone.data = merge_away(row, before);
        save(gone);
        store_.add_change(church_, gone.rev, row.coll, row.rid, gone.scope, "del");
        if (row.coll == "donations") deleted_donations_.back().rev = gone.rev;
        return true;
    }

    void note_deleted_donation(const Json& data) {
        DeletedDonation entry{0, data.is_object() ? data : Json::object(), {}};
        std::string member = text_member(entry.data, "memberId");
        if (!member.empty() && !unusable_key(member)) {
            auto record = lookup("members", member);
            if (record && !record->deleted) entry.donor = text_member(read_stored_json(record->data), "name");
        }
        if (entry.donor.empty()) entry.donor = text_member(entry.data, "donor");
        deleted_donations_.push_back(std::move(entry));
    }

    bool put(PushedRow& row, const StoredRecord* stored) {
        auto id = row.data.find("id");
        if (id != row.data.end() && (!id->is_string() || id->get<std::string>() != row.rid)) return false;
        written_over_ = WrittenOver{};
        if (stored && row.changed) take_changed_fields(row, *stored);
        std::string member = member_reference(row.coll, row.data);
        if (unusable_key(member)) return false;
        std::string scope_key =
            follows_member(row.coll) ? member_scope(member, stored) : own_scope_key(row.coll, row.data);
        if (unusable_key(scope_key)) return false;
        if (row.coll == "meetings" && stored) keep_marks_set_before(row, *stored);
        bool shared_meeting = row.coll == "meetings" &&
                              (scope_key == shared_scope || (stored && stored->scope == shared_scope));
        Action action = stored ? Action::edit : Action::create;
        // A role that may not edit meetings of the whole church may still mark its own members
        // on them: the rest of such a meeting stays as stored.
        bool marks_only = shared_meeting && !role_allows(role_, row.coll, Action::edit, Reach::shared);
        if (marks_only) {
            // Judged on the meeting before and after: a class meeting cannot become shared.
            if (scope_key != shared_scope || (stored && stored->scope != shared_scope)) return false;
            if (!allows(row.coll, stored ? Action::mark : Action::create, Reach::shared)) return false;
            row.data = scoped_meeting_change(row, stored);
        } else if (!allows(row.coll, action, reach_of(row.coll, row.rid, scope_key, row.data))) {
            return false;
        } else if (row.coll == "classes" && !stored && !scope_.everything && !takes_over_nothing(row.rid)) {
            return false;
        }
        // A receipt number beyond any the service could have handed out counts for nothing in
        // the numbering; from anyone but a leader the donation waits for a leader in the held list.
        if (row.coll == "donations" && !receipts_.counts(row.data, stored) &&
            !role_allows(role_, "heldRecords", Action::read, Reach::shared)) {
            refused_by_role_ = true;
            return false;
        }
        // Marks go to the account's own members only, on a class's meeting as on a shared one.
        if (row.coll == "meetings" && !marks_only) {
            MemberTest may_mark = [this](const std::string& member) {
                return scope_.everything || member_in_scope(member);
            };
            if (stored)
                row.data["att"] = merged_marks(row, *stored, may_mark);
            else if (!scope_.everything && row.data.contains("att"))
                row.data["att"] = reduce_marks(marks_of(row.data), may_mark);
        }
        std::string text = dump(row.data);
        if (stored && stored->data == text && stored->scope == scope_key && stored->member == member)
            return true;
        StoredRecord record{row.coll, row.rid, ++rev_, false, text, scope_key, member};
        save(record);
        if (!written_over_.empty()) hold_written_over(row, text);
        // A held record is taken in once a version of it is stored.
        if (held_keys_.erase(key(row.coll, row.rid)) && release_held(store_, church_, row.coll, row.rid))
            released_held_ = true;
        store_.add_change(church_, record.rev, row.coll, row.rid, scope_key, "put",
                          first_version_ ? Store::Prior::none : Store::Prior::may_exist);
        if (stored && stored->scope != scope_key) {
            // Devices of the old scope learn that the record left them.
            store_.add_change(church_, ++rev_, row.coll, row.rid, stored->scope, "leave");
        }
        if (follows_member(row.coll) && !member.empty()) referenced_.insert(member);
        if (row.coll == "members" && (!stored || stored->scope != scope_key) && may_have_dependants(row.rid))
            follow_member(row.rid, scope_key);
        if (row.coll == "classes") wrote_classes_ = true;
        if (row.coll == "members" && members_in_scope_) {
            if (scope_.classes.count(scope_key))
                members_in_scope_->insert(row.rid);
            else
                members_in_scope_->erase(row.rid);
        }
        return true;
    }

    // A class created by a scoped account must not bring it records left under that id (a
    // deleted class of another stage, members of a class that never reached the server).
    bool takes_over_nothing(const std::string& class_id) {
        return scope_.classes.count(class_id) || !store_.scope_in_use(church_, class_id);
    }

    bool may_have_dependants(const std::string& member) const {
        return !new_members_.count(member) || referenced_.count(member);
    }

    // Follow-ups and donations travel with their member.
    std::string member_scope(const std::string& member, const StoredRecord* stored) {
        if (!member.empty()) {
            auto record = lookup("members", member);
            if (record) return record->scope;
        }
        if (stored) return stored->scope;
        return {};
    }

    void follow_member(const std::string& member, const std::string& scope_key) {
        for (auto& dependant : store_.dependants_elsewhere(church_, member, scope_key)) {
            // Only what the account already sees moves with the member: a scoped account that
            // creates a member under a known id does not draw that id's follow-ups and donations
            // out of their scope.
            if (dependant.deleted || !scope_.sees(dependant.scope)) continue;
            std::string old_scope = dependant.scope;
            dependant.scope = scope_key;
            dependant.rev = ++rev_;
            save(dependant);
            store_.add_change(church_, dependant.rev, dependant.coll, dependant.rid, scope_key, "put");
            store_.add_change(church_, ++rev_, dependant.coll, dependant.rid, old_scope, "leave");
        }
    }

    Json scoped_meeting_change(const PushedRow& row, const StoredRecord* stored) {
        MemberTest in_scope = [this](const std::string& member) { return member_in_scope(member); };
        if (!stored) {
            Json created = row.data;
            created["att"] = reduce_marks(marks_of(row.data), in_scope);
            return created;
        }
        Json merged = read_stored_json(stored->data);
        if (!merged.is_object()) merged = Json::object();
        merged["att"] = merged_marks(row, *stored, in_scope);
        return merged;
    }

    static Json marks_of(const Json& meeting) {
        auto att = meeting.find("att");
        return att != meeting.end() && att->is_object() ? *att : Json::object();
    }

    static Json merged_marks(const PushedRow& row, const StoredRecord& stored, const MemberTest& in_scope) {
        Json kept = read_stored_json(stored.data);
        return merge_marks(kept.is_object() ? marks_of(kept) : Json::object(), marks_of(row.data),
                           row.touched ? &*row.touched : nullptr, in_scope);
    }

    // Defaults of one-tap marking give way to every mark the server holds: the device is answered
    // with the meeting as stored and told which members kept their marks.
    void keep_marks_set_before(PushedRow& row, const StoredRecord& stored) {
        if (row.defaults.empty()) return;
        auto kept = keep_marks_before_defaults(row.data, read_stored_json(stored.data), row.defaults);
        if (kept.empty()) return;
        shown_back_.emplace_back(row.coll, row.rid);
        marks_kept_.push_back(MarksKept{row.rid, std::move(kept)});
    }

    // A twin merged into another meeting keeps where it went, when that meeting is stored.
    std::string merge_pointer_of(const PushedRow& row) {
        if (row.merged_into.empty() || row.merged_into == row.rid || unusable_key(row.merged_into)) return {};
        auto into = lookup("meetings", row.merged_into);
        if (!into || into->deleted || !may_see(*into)) return {};
        return merge_pointer_text(row.merged_into);
    }

    // A twin merged into another meeting keeps where it went; marks it holds that the merging
    // device had not seen (sent from elsewhere meanwhile) go onto the kept meeting for the
    // members it leaves unmarked, as defaults would.
    std::string merge_away(const PushedRow& row, const Json& twin) {
        std::string pointer = merge_pointer_of(row);
        if (pointer.empty()) return pointer;
        Json marks = marks_of(twin);
        auto kept = lookup("meetings", row.merged_into);
        if (marks.empty() || !kept) return pointer;
        PushedRow onto;
        onto.coll = row.coll;
        onto.rid = kept->rid;
        onto.data = read_stored_json(kept->data);
        if (!onto.data.is_object()) return pointer;
        onto.data["att"] = marks;
        onto.touched.emplace();
        for (const auto& [member, mark] : marks.get_ref<const Json::object_t&>())
            onto.touched->push_back(member);
        onto.defaults = *onto.touched;
        // Nothing of this goes back to the device as its own push.
        std::size_t shown = shown_back_.size();
        std::size_t kept_marks = marks_kept_.size();
        bool first = first_version_;
        first_version_ = false;
        put(onto, &*kept);
        first_version_ = first;
        shown_back_.resize(shown);
        marks_kept_.resize(kept_marks);
        return pointer;
    }

    // The live meeting that holds a merged-away twin's marks now, following later merges too.
    std::optional<StoredRecord> merge_target(const StoredRecord& gone) {
        std::string into = merged_into(gone.data);
        for (int step = 0; !into.empty() && step < most_merge_steps; ++step) {
            if (unusable_key(into)) return std::nullopt;
            auto record = lookup("meetings", into);
            if (!record) return std::nullopt;
            if (!record->deleted) return record;
            into = merged_into(record->data);
        }
        return std::nullopt;
    }

    // Marks sent for a merged-away twin (from a device that had not heard of the merge) change the
    // meeting it went into, by the same rule, and leave the twin deleted; the device is answered
    // with both.
    bool put_onto_kept(const PushedRow& row, const StoredRecord& kept) {
        if (!may_see(kept)) return false;
        PushedRow onto;
        onto.coll = row.coll;
        onto.rid = kept.rid;
        onto.data = read_stored_json(kept.data);
        if (!onto.data.is_object()) return false;
        onto.data["att"] = marks_of(row.data);
        onto.touched = row.touched;
        onto.defaults = row.defaults;
        first_version_ = false;
        if (!put(onto, &kept)) return false;
        shown_back_.emplace_back(row.coll, row.rid);
        shown_back_.emplace_back(kept.coll, kept.rid);
        return true;
    }

    // The account's live members, read once: a shared meeting's marks name members of every class.
    bool member_in_scope(const std::string& member) {
        if (!members_in_scope_) members_in_scope_ = store_.members_in(church_, scope_.classes);
        return members_in_scope_->count(member) > 0;
    }

    Store& store_;
    const std::string& church_;
    Role role_;
    const AccountScope& scope_;
    std::int64_t rev_;
    bool wrote_classes_ = false;
    bool first_version_ = false;
    bool refused_by_role_ = false;
    std::vector<DeletedDonation> deleted_donations_;
    std::vector<HeldRecord> held_;
    WrittenOver written_over_;
    std::vector<std::pair<std::string, std::string>> shown_back_;
    std::vector<MarksKept> marks_kept_;
    std::set<std::string> held_keys_;
    bool released_held_ = false;
    std::optional<std::set<std::string>> members_in_scope_;
    std::unordered_map<std::string, std::optional<StoredRecord>> known_;
    std::set<std::string> new_members_;
    std::set<std::string> referenced_;
    ReceiptNumbering receipts_;
};

// Collects the answer rows inside the transaction; the JSON is built after it, so the writer's
// turn is not spent on encoding.
class Answer {
  public:
    explicit Answer(AccountScope scope) : scope_(std::move(scope)) {}
    const AccountScope& scope() const { return scope_; }

    void add(const StoredRecord& record) {
        std::string key = record.coll + '\n' + record.rid;
        auto found = positions_.find(key);
        if (found != positions_.end()) records_[found->second].reset();
        positions_[key] = records_.size();
        records_.push_back(record);
    }

    void add_deletion(const StoredRecord& record) {
        StoredRecord gone = record;
        gone.deleted = true;
        add(gone);
    }

    // Reads what encoding will need while the transaction is still open.
    void load_members(Store& store, const std::string& church) {
        if (scope_.everything) return;
        for (const auto& record : records_)
            if (record && !record->deleted && record->coll == "meetings" && record->scope == shared_scope) {
                members_ = store.members_in(church, scope_.classes);
                return;
            }
    }

    bool empty() const {
        return std::none_of(records_.begin(), records_.end(),
                            [](const auto& record) { return record.has_value(); });
    }

    // The rows as JSON text. A stored record goes in as the text it was stored as, without being
    // read again, unless its marks must be reduced to the account's members.
    std::string rows_text() const {
        std::string out = "[";
        for (const auto& record : records_) {
            if (!record) continue;
            if (out.size() > 1) out += ',';
            append_row(out, *record);
        }
        out += ']';
        return out;
    }

  private:
    void append_row(std::string& out, const StoredRecord& record) const {
        out += "{\"coll\":" + dump(Json(record.coll)) + ",\"rid\":" + dump(Json(record.rid));
        if (record.deleted || !scope_.sees(record.scope)) {
            out += ",\"del\":1}";
            return;
        }
        out += ",\"data\":";
        if (!scope_.everything && record.coll == "meetings" && record.scope == shared_scope) {
            Json data = read_stored_json(record.data);
            if (data.is_object()) {
                MemberTest in_scope = [&](const std::string& member) { return members_.count(member) > 0; };
                data["att"] = reduce_marks(data.contains("att") ? data["att"] : Json::object(), in_scope);
            }
            out += dump(data);
        } else {
            out += record.data.empty() ? std::string("null") : record.data;
        }
        out += '}';
    }

    AccountScope scope_;
    std::vector<std::optional<StoredRecord>> records_;
    std::unordered_map<std::string, std::size_t> positions_;
    std::set<std::string> members_;
};

std::set<std::string> difference(const std::set<std::string>& left, const std::set<std::string>& right) {
    std::set<std::string> out;
    std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::inserter(out, out.end()));
    return out;
}

// When an account's scope changed since the device's last sync, the cursor says nothing about
// records that came into or left its scope: send those in full.
void add_scope_change(Store& store, const std::string& church, const AccountScope& before,
                      const AccountScope& now, Answer& answer) {
    std::vector<StoredRecord> gone =
        before.everything ? store.records_by_scope(church, now.classes, ScopeMatch::outside, Liveness::any)
                          : store.records_by_scope(church, difference(before.classes, now.classes),
                                                   ScopeMatch::inside, Liveness::any);
    for (const auto& record : gone)
        answer.add_deletion(record);
    std::vector<StoredRecord> came;
    if (now.everything)
        came = store.records_by_scope(church, before.classes, ScopeMatch::outside, Liveness::live_only);
    else if (!before.everything)
        came = store.records_by_scope(church, difference(now.classes, before.classes), ScopeMatch::inside,
                                      Liveness::live_only);
    for (const auto& record : came)
        answer.add(record);
    // Shared meetings carry the marks of the members in scope, which changed too.
    for (const auto& record : store.live_records(church, "meetings"))
        if (record.scope == shared_scope) answer.add(record);
}

// Records that left a class of the old scope after the cursor, for a class the account does not
// reach now, left the device's reach too: the rows that told the old scope so are not the new
// scope's to read.
void add_records_that_left(Store& store, const std::string& church, const AccountScope& before,
                           const AccountScope& now, std::int64_t cursor, std::int64_t upto, Answer& answer) {
    if (before.everything || cursor == 0) return;
    std::set<std::string> dropped = difference(before.classes, now.classes);
    if (dropped.empty()) return;
    constexpr std::int64_t every_row = std::int64_t(1) << 40;
    for (const auto& entry : store.page_for_scopes(church, dropped, cursor, upto, every_row))
        if (!now.everything && !now.sees(entry.record.scope)) answer.add_deletion(entry.record);
}

// How stale a device's last-seen time may grow before a pull writes it again.
constexpr std::int64_t device_refresh_ms = 30 * 1000;

// What a device sends in one round.
struct SyncRequest {
    std::string device_id;
    std::string label;
    std::int64_t cursor = 0;
    // The epoch the cursor came from; older clients send none.
    std::string epoch;
    std::vector<PushedRow> rows;
    // Receipt numbers asked for: the device's own next number, and how many.
    std::optional<std::pair<std::int64_t, std::int64_t>> receipts;
    // The service's details and settings sent by a leader; `first` when the device never
    // exchanged them, so that a copy the server holds wins over it.
    std::optional<Json> service;
    bool service_first = false;
    // Where a leader's device wants its deletion log and held records from: 0 from a device that
    // never took them (one upgraded after its cursor passed them); otherwise the cursor.
    std::optional<std::int64_t> lists_since;
    // The kinds of held entries the leader's app understands; older apps name none and get only
    // held new records.
    std::set<HeldKind> held_kinds{HeldKind::new_record};
    // How long the device would wait for news when there is none, in seconds; older clients send
    // nothing and are answered at once.
    std::int64_t wait_seconds = 0;

    bool writes() const { return !rows.empty() || receipts || service; }
};

// Reads the optional members that newer clients add; older ones send none.
void decode_service_parts(Input& input, const Json& body, SyncRequest& request, std::size_t record_bytes) {
    if (auto since = body.find("listsSince"); since != body.end()) {
        if (!since->is_number_integer() || since->get<std::int64_t>() < 0)
            return input.fail("listsSince must be a whole number");
        request.lists_since = since->get<std::int64_t>();
    }
    if (auto kinds = body.find("heldKinds"); kinds != body.end()) {
        if (!kinds->is_array()) return input.fail("heldKinds must be a list of names");
        for (const auto& name : *kinds) {
            if (!name.is_string()) return input.fail("heldKinds must be a list of names");
            // Kinds this server does not know are none of its entries.
            if (auto kind = parse_held_kind(name.get<std::string>())) request.held_kinds.insert(*kind);
        }
    }
    if (auto receipts = body.find("receipts"); receipts != body.end()) {
        auto number = [&](const char* key) -> std::int64_t {
            auto value = receipts->find(key);
            if (value == receipts->end()) return 0;
            if (!value->is_number_integer() || value->get<std::int64_t>() < 0) {
                input.fail("receipts needs above and count as whole numbers");
                return 0;
            }
            return value->get<std::int64_t>();
        };
        if (!receipts->is_object()) return input.fail("receipts must be an object");
        request.receipts.emplace(number("above"), number("count"));
    }
    if (auto service = body.find("service"); service != body.end()) {
        if (!service->is_object()) return input.fail("service must be an object");
        auto data = service->find("data");
        auto first = service->find("first");
        if (data == service->end() || !data->is_object())
            return input.fail("service needs data as an object");
        if (first != service->end() && !first->is_boolean())
            return input.fail("service.first must be true or false");
        if (too_large(*data, record_bytes)) return input.fail("service data is too large");
        request.service = *data;
        request.service_first = first != service->end() && first->get<bool>();
    }
}

SyncRequest decode_request(Input& input, const ServiceSettings& settings) {
    SyncRequest request;
    request.device_id = input.optional_key("deviceId");
    request.label = input.optional_text("label");
    request.cursor = input.optional_count("cursor");
    request.epoch = input.optional_text("epoch");
    request.rows = decode_rows(input, input.optional_array("changes"), settings.record_bytes);
    request.wait_seconds = input.optional_count("wait");
    return request;
}

// A cursor from another epoch, or beyond every revision the service has given out (a database
// restored from a backup), says nothing about what the device holds: it starts again from 0.
std::int64_t usable_cursor(const SyncRequest& request, const Church& church) {
    if (!request.epoch.empty() && request.epoch != church.epoch) return 0;
    if (request.cursor > church.rev) return 0;
    return request.cursor;
}

// The caller and its service, both still current.
struct RoundCaller {
    std::optional<Account> account;
    std::optional<Church> church;
    ErrorCode error = ErrorCode::none;
    std::string token_digest;
    bool token_stale = false;
    std::string reason;
    // The device to bind the token to, when it syncs on one for the first time.
    std::string binds_to;
};

RoundCaller refused_round(ErrorCode error, std::string reason = {}) {
    RoundCaller refused;
    refused.error = error;
    refused.reason = std::move(reason);
    return refused;
}

// A token serves on one device only: the one it was issued to, or the first it syncs on. A client
// that names no device (an older one, or a tool) syncs as a device the server names for its
// token, which the leader sees and can sign out; the token stays free for the device that names
// itself later. Sets the round's device.
RoundCaller authorize_round(Context& context, Store& store, const Json& body, Input& input,
                            std::string& device_id) {
    auto caller = authenticate(context, store, body);
    if (!caller.account) return refused_round(caller.error, std::move(caller.reason));
    if (!input.ok()) return refused_round(ErrorCode::bad_request);
    if (!caller.device.empty() && !device_id.empty() && device_id != caller.device)
        return refused_round(ErrorCode::bad_token);
    std::string binds_to;
    if (!caller.device.empty())
        device_id = caller.device;
    else if (device_id.empty())
        device_id = unnamed_device_of(caller.digest);
    else
        binds_to = device_id;
    auto church = store.church_by_id(caller.account->church);
    if (!church) return refused_round(ErrorCode::bad_token);
    return {std::move(caller.account), std::move(church), ErrorCode::none,
            std::move(caller.digest),  caller.stale,      {},
            std::move(binds_to)};
}

// A device seen moments ago with the same label and scope needs no new device row.
bool device_is_current(const std::optional<Device>& device, const SyncRequest& request,
                       const AccountScope& scope, std::int64_t now) {
    return device && device->label == request.label && device->scope == scope.signature() &&
           device->pending_scope.empty() && now - device->last_seen < device_refresh_ms;
}

// Told to the device beside a refused row that was to be held: why it was refused ("outside",
// "role"), or why it could not be held ("full", "large"), which then stays on the device.
struct RefusalNote {
    std::string why;
    bool held = false;
    HeldKind kind = HeldKind::new_record;
};

struct Applied {
    std::int64_t rejected = 0;
    // The newest revision the answer may carry.
    std::int64_t upto = 0;
    // The service's revision lock is held.
    bool locked = false;
    // The refused rows, by collection and id, so the device can undo them.
    std::vector<std::pair<std::string, std::string>> refused;
    // Records the device gets back as stored although it pushed them, and the marks it lost.
    std::vector<std::pair<std::string, std::string>> shown_back;
    std::vector<MarksKept> marks_kept;
    // What became of the refused rows that were to be held, by collection and id.
    std::map<std::pair<std::string, std::string>, RefusalNote> held;
    // A class was written, which may widen a stage leader's scope.
    bool wrote_classes = false;

    // What an earlier slice of the same push did goes before this one's.
    void follow(Applied earlier) {
        rejected += earlier.rejected;
        refused.insert(refused.begin(), earlier.refused.begin(), earlier.refused.end());
        shown_back.insert(shown_back.begin(), earlier.shown_back.begin(), earlier.shown_back.end());
        marks_kept.insert(marks_kept.begin(), earlier.marks_kept.begin(), earlier.marks_kept.end());
        for (auto& [key, note] : earlier.held)
            held.emplace(key, std::move(note));
        wrote_classes = wrote_classes || earlier.wrote_classes;
    }
};

// Refused rows are named in the answer, and the server's version of each record it holds and the
// account may see goes with it, so the device puts that version back; a refused row without one
// is a refused creation, which the device keeps aside.
void add_refused(Store& store, const std::string& church, const AccountScope& scope, const Applied& applied,
                 Answer& answer, Json& body) {
    if (applied.refused.empty()) return;
    Json named = Json::array();
    for (const auto& [coll, rid] : applied.refused) {
        named.push_back(Json{{"coll", coll}, {"rid", rid}});
        if (auto note = applied.held.find({coll, rid}); note != applied.held.end()) {
            named.back()["why"] = note->second.why;
            named.back()["held"] = note->second.held;
            named.back()["kind"] = held_kind_name(note->second.kind);
        }
        if (unusable_key(coll) || unusable_key(rid) || !is_known_collection(coll)) continue;
        auto stored = store.record(church, coll, rid);
        if (stored && !stored->deleted && (scope.everything || scope.sees(stored->scope)))
            answer.add(*stored);
    }
    body["refused"] = std::move(named);
}

// A pushed record stored otherwise than pushed (a meeting whose defaults gave way, a twin's marks
// that went into the meeting it was merged into) goes back as stored, even when the stored
// version is older than the device's cursor; `marksKept` names the members whose marks stayed.
void add_shown_back(Store& store, const std::string& church, const AccountScope& scope,
                    const Applied& applied, Answer& answer, Json& body) {
    for (const auto& [coll, rid] : applied.shown_back) {
        auto stored = store.record(church, coll, rid);
        if (!stored) continue;
        if (stored->deleted)
            answer.add_deletion(*stored);
        else if (scope.everything || scope.sees(stored->scope))
            answer.add(*stored);
    }
    // A meeting of the whole church goes with the account's members' marks only.
    if (!applied.shown_back.empty()) answer.load_members(store, church);
    if (applied.marks_kept.empty()) return;
    Json kept = Json::array();
    for (const auto& entry : applied.marks_kept)
        kept.push_back(Json{{"rid", entry.rid}, {"members", entry.members}});
    body["marksKept"] = std::move(kept);
}

// The deleted donations go to the leaders' log; refused rows and values written over wait for a
// leader. Each refused row's fate is noted for the answer: the device lets go of a row only once
// it was held.
void keep_for_leaders(Store& store, const Account& account, const Church& church, const Writer& writer,
                      std::int64_t now, std::int64_t& rev, Applied& applied) {
    auto bounded = [](const std::string& text) { return bounded_text(text, deletion_text_bytes); };
    for (const auto& gone : writer.deleted_donations()) {
        Json amount = gone.data.value("amount", Json());
        if (amount.is_string()) amount = bounded(amount.get<std::string>());
        if (!amount.is_string() && !amount.is_number()) amount = Json();
        Json entry{{"by", bounded(account.name)},
                   {"no", bounded(text_member(gone.data, "no"))},
                   {"donor", bounded(gone.donor)},
                   {"amount", amount},
                   {"date", bounded(text_member(gone.data, "date"))},
                   {"type", bounded(text_member(gone.data, "type"))}};
        log_deletion(store, church.id, DeletionEntry{gone.rev, now, dump(entry)});
    }
    for (HeldRecord held : writer.held()) {
        held.account = account.id;
        held.by_name = account.name;
        held.at = now;
        // A refused edit that changes nothing needs no leader: the device may let go of it.
        bool changes_nothing =
            held.kind == HeldKind::edit && (held.fields == "[]" || held.data == held.server);
        HoldOutcome outcome =
            changes_nothing ? HoldOutcome::held : hold_record(store, church.id, held, rev + 1);
        if (outcome == HoldOutcome::held && !changes_nothing) ++rev;
        if (held.kind == HeldKind::field) continue;
        RefusalNote note{held.why, outcome == HoldOutcome::held, held.kind};
        if (outcome == HoldOutcome::list_full) note.why = "full";
        if (outcome == HoldOutcome::too_large) note.why = "large";
        applied.held[{held.coll, held.rid}] = std::move(note);
    }
    if (writer.released_held()) set_held_revision(store, church.id, ++rev);
}

// Stores the pushed rows the account may write under the service's revision lock; a class
// written may widen a stage leader's scope, which is read again.
Applied apply_pushed_rows(Store& store, const Account& account, const Church& church,
                          std::vector<PushedRow>& rows, AccountScope& scope, std::int64_t now) {
    Applied applied;
    applied.upto = church.rev;
    if (rows.empty()) return applied;
    Writer writer(store, church.id, role_of(account), scope, store.lock_revisions(church.id));
    applied.locked = true;
    std::int64_t first = writer.rev();
    writer.preload(rows);
    for (auto& row : rows)
        if (!writer.apply(row)) {
            ++applied.rejected;
            applied.refused.emplace_back(row.coll, row.rid);
        }
    writer.save_receipt_numbers();
    applied.shown_back = writer.shown_back();
    applied.marks_kept = writer.marks_kept();
    std::int64_t rev = writer.rev();
    keep_for_leaders(store, account, church, writer, now, rev, applied);
    if (rev != first) store.set_revision(church.id, rev);
    applied.upto = rev;
    applied.wrote_classes = writer.wrote_classes();
    if (writer.wrote_classes()) scope = account_scope(store, account);
    return applied;
}

// The receipt block and the service's details a round hands out.
struct ServiceParts {
    std::optional<ReceiptBlock> block;
    std::optional<ServiceDetails> details;

    void answer(Json& body, std::int64_t cursor, const SyncRequest& request) const {
        if (block) body["receipts"] = Json{{"from", block->from}, {"count", block->count}};
        if (details && (details->rev > cursor || cursor == 0 || request.service))
            body["service"] = Json{{"data", read_stored_json(details->text)}, {"rev", details->rev}};
    }
};

std::string details_name(const Json& data) {
    auto church = data.find("church");
    if (church == data.end() || !church->is_object()) return {};
    auto name = church->find("name");
    return name != church->end() && name->is_string() ? trimmed(name->get<std::string>()) : std::string();
}

// Hands out receipt numbers and stores the leader's details under the service's revision lock;
// details sent by anyone else are refused and counted.
ServiceParts apply_service_parts(Store& store, const Church& church, Role role, const SyncRequest& request,
                                 Applied& applied) {
    ServiceParts parts;
    if (request.receipts || request.service) {
        if (!applied.locked) applied.upto = store.lock_revisions(church.id);
        applied.locked = true;
    }
    if (request.receipts)
        parts.block = take_receipt_block(store, church.id, request.receipts->first, request.receipts->second);
    parts.details = service_details(store, church.id);
    if (!request.service) return parts;
    if (!role_allows(role, "service", Action::edit, Reach::shared)) {
        ++applied.rejected;
        return parts;
    }
    if (request.service_first && parts.details) return parts;
    std::string name = details_name(*request.service);
    if (unusable_key(name) && !name.empty()) name.clear();
    ServiceDetails details{dump(*request.service), ++applied.upto};
    store.set_revision(church.id, details.rev);
    save_service_details(store, church.id, details, name);
    parts.details = std::move(details);
    return parts;
}

struct ScopeState {
    // The scope the device holds.
    std::string held;
    bool changed = false;
};

// What the device holds: a scope change sent before counts once its cursor shows that the
// answer carrying it arrived.
ScopeState held_scope(const std::optional<Device>& device, std::int64_t cursor, const AccountScope& scope) {
    std::string signature = scope.signature();
    std::string held = device ? device->scope : signature;
    if (device && !device->pending_scope.empty() && cursor >= device->pending_rev)
        held = device->pending_scope;
    return ScopeState{held, cursor > 0 && held != signature};
}

// The leaders' lists an answer carries. Read before its page, so that they count against the
// answer's size: the held list when it changed after the cursor, and the deletion log's entries
// after the cursor (or after `listsSince`); see read_leader_lists.
struct LeaderLists {
    // By revision.
    std::vector<std::pair<std::int64_t, Json>> deletions;
    std::optional<Json> held;
    bool full = false;
    // What goes whatever the page: the held list and the entries before the cursor.
    std::size_t fixed_bytes = 0;
    // The sizes of the entries after the cursor, by revision.
    std::vector<std::pair<std::int64_t, std::size_t>> newer;

    // Entries after the page's revision come with a later page, as its records do.
    void answer(Json& body, std::int64_t page_rev) const {
        Json entries = Json::array();
        for (const auto& [rev, item] : deletions)
            if (rev <= page_rev) entries.push_back(item);
        if (!entries.empty()) body["deletions"] = std::move(entries);
        if (held) body["held"] = *held;
        if (full) body["heldFull"] = true;
    }
};

// Where a page ends so that its rows and the deletion entries up to it stay within the answer's
// size; the first row or entry always goes. Set: the page ends there and says more.
std::optional<std::int64_t> page_end(const std::vector<std::pair<std::int64_t, std::size_t>>& rows,
                                     const LeaderLists& lists, std::int64_t limit, std::size_t most) {
    std::size_t bytes = lists.fixed_bytes;
    bool first = true;
    std::size_t entry = 0;
    std::int64_t last = 0;
    auto entries_upto = [&](std::int64_t rev) -> std::optional<std::int64_t> {
        for (; entry < lists.newer.size() && lists.newer[entry].first <= rev; ++entry) {
            bytes += lists.newer[entry].second;
            if (!first && bytes > most) return lists.newer[entry].first - 1;
            first = false;
        }
        return std::nullopt;
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (std::int64_t(row) == limit) return last;
        if (auto end = entries_upto(rows[row].first)) return end;
        bytes += rows[row].second;
        if (!first && bytes > most) return rows[row].first - 1;
        first = false;
        last = rows[row].first;
    }
    return entries_upto(std::numeric_limits<std::int64_t>::max());
}

struct Page {
    std::int64_t rev = 0;
    bool more = false;
};

// Adds the rows after the cursor that the account may see, one page of them, beside the
// leaders' lists.
Page read_page(Store& store, const std::string& church, const AccountScope& scope, std::int64_t cursor,
               std::int64_t upto, const ServiceSettings& settings, const LeaderLists& lists, Answer& answer) {
    std::int64_t limit = settings.page_size;
    const std::set<std::string>* scopes = scope.everything ? nullptr : &scope.classes;
    // Records are only read as far as the answer's byte limit reaches.
    auto end = page_end(store.page_sizes(church, scopes, cursor, upto, limit + 1), lists, limit,
                        settings.answer_bytes);
    if (end) upto = *end;
    auto page = scope.everything ? store.page_for_everything(church, cursor, upto, limit)
                                 : store.page_for_scopes(church, scope.classes, cursor, upto, limit);
    for (const auto& entry : page)
        answer.add(entry.record);
    answer.load_members(store, church);
    return Page{upto, end.has_value()};
}

// Writes that only keep track of devices and tokens; no answer depends on them.
struct Bookkeeping {
    std::string church;
    std::optional<Device> device;
    // The token to mark as used now, when not empty.
    std::string token_digest;
    std::int64_t now = 0;
    // The token's digest and the device it is bound to at its first sync.
    std::string unbound_token;
    std::string binds_to;

    bool empty() const { return !device && token_digest.empty() && binds_to.empty(); }
    void write(Store& store) const {
        if (!binds_to.empty()) bind_unbound_token(store, unbound_token, binds_to);
        if (device) store.save_device(church, *device);
        if (!token_digest.empty()) store.touch_token(token_digest, now);
    }
};

// The page a push's answer still needs, read after its transaction so that the service's
// revision lock is not held for it: every revision up to `upto` has committed by then.
struct PageLater {
    std::string church;
    std::int64_t cursor = 0;
    std::int64_t upto = 0;
};

struct Outcome {
    Reply reply;
    std::optional<Answer> answer;
    Bookkeeping bookkeeping;
    std::optional<PageLater> page_later;
};

Bookkeeping bookkeeping_of(const RoundCaller& caller, const SyncRequest& request,
                           const std::optional<Device>& device, const AccountScope& scope, std::int64_t now) {
    Bookkeeping bookkeeping{caller.church->id, {}, {}, now, caller.token_digest, caller.binds_to};
    if (!request.device_id.empty() && !device_is_current(device, request, scope, now))
        bookkeeping.device =
            Device{request.device_id, caller.account->id, request.label, now, scope.signature(), {}, 0};
    if (caller.token_stale) bookkeeping.token_digest = caller.token_digest;
    return bookkeeping;
}

// What a round learns before it writes anything: who calls, where the device's cursor stands and
// what scope it holds. Read outside the writer's turn, so that writers queue for less.
struct Prelude {
    RoundCaller caller;
    std::int64_t cursor = 0;
    AccountScope scope;
    std::optional<Device> device;
    ScopeState held;
    std::int64_t now = 0;
};

std::variant<Reply, Prelude> inspect(Context& context, Store& store, const Json& body, Input& input,
                                     SyncRequest& request) {
    RoundCaller caller = authorize_round(context, store, body, input, request.device_id);
    if (caller.error == ErrorCode::bad_request) return input.refusal();
    if (caller.error != ErrorCode::none) return refuse_caller(caller.error, caller.reason);
    Prelude prelude{std::move(caller), 0, {}, {}, {}, context.clock()};
    const Account& account = *prelude.caller.account;
    const Church& church = *prelude.caller.church;
    prelude.cursor = usable_cursor(request, church);
    prelude.scope = account_scope(store, account);
    if (!request.device_id.empty()) prelude.device = store.device(church.id, request.device_id, account.id);
    prelude.held = held_scope(prelude.device, prelude.cursor, prelude.scope);
    return prelude;
}

bool reads_deletion_log(Role role) {
    return role_allows(role, "deletionLog", Action::read, Reach::shared);
}

bool reads_held_records(Role role) {
    return role_allows(role, "heldRecords", Action::read, Reach::shared);
}

Json held_entry_json(const HeldRecord& record) {
    Json entry{{"id", record.id},   {"kind", held_kind_name(record.kind)},   {"coll", record.coll},
               {"rid", record.rid}, {"data", read_stored_json(record.data)}, {"by", record.by_name},
               {"at", record.at}};
    if (!record.server.empty()) entry["server"] = read_stored_json(record.server);
    if (!record.fields.empty()) entry["fields"] = read_stored_json(record.fields);
    if (!record.why.empty()) entry["why"] = record.why;
    return entry;
}

// The log as read is bounded too: entries stored before their texts were.
Json bounded_entry(Json item) {
    for (auto& [name, value] : item.items())
        if (value.is_string()) value = bounded_text(value.get<std::string>(), deletion_text_bytes);
    return item;
}

// The held list goes whole, and so do deletion entries before the cursor (asked for by a device
// upgraded after its cursor passed them); both are bounded by their entries' bounds. Entries after
// the cursor page with the records.
LeaderLists read_leader_lists(Store& store, Role role, const std::string& church, std::int64_t since,
                              std::int64_t cursor, std::int64_t upto, const std::set<HeldKind>& kinds) {
    LeaderLists lists;
    if (reads_held_records(role)) {
        if (since == 0 || held_revision(store, church) > since) {
            Json held = Json::array();
            for (const auto& record : held_records(store, church))
                if (kinds.count(record.kind)) held.push_back(held_entry_json(record));
            lists.fixed_bytes += dump(held).size();
            lists.held = std::move(held);
        }
        lists.full = held_count(store, church) >= held_records_most;
    }
    if (!reads_deletion_log(role)) return lists;
    for (const auto& entry : deletions_after(store, church, since)) {
        if (entry.rev > upto) break;
        Json item = read_stored_json(entry.entry);
        if (!item.is_object()) continue;
        item = bounded_entry(std::move(item));
        item["rev"] = entry.rev;
        item["at"] = entry.at;
        std::size_t bytes = dump(item).size();
        if (entry.rev > cursor)
            lists.newer.emplace_back(entry.rev, bytes);
        else
            lists.fixed_bytes += bytes;
        lists.deletions.emplace_back(entry.rev, std::move(item));
    }
    return lists;
}

// Where a leader's lists start: the cursor, or earlier for a device that asked for them from
// there (an app upgraded after its cursor passed them).
std::int64_t lists_since(const SyncRequest& request, const Prelude& prelude) {
    return std::min(prelude.cursor, request.lists_since.value_or(prelude.cursor));
}

LeaderLists leader_lists_of(Store& store, const SyncRequest& request, const Prelude& prelude,
                            std::int64_t upto) {
    return read_leader_lists(store, role_of(*prelude.caller.account), prelude.caller.church->id,
                             lists_since(request, prelude), prelude.cursor, upto, request.held_kinds);
}

Reply success_reply(const Prelude& prelude, std::int64_t rejected, const Page& page) {
    return Reply::success(Json{{"rejected", rejected},
                               {"rev", page.rev},
                               {"more", page.more},
                               {"epoch", prelude.caller.church->epoch},
                               // The server's time, so a device can tell that its own date is wrong.
                               {"now", prelude.now},
                               {"church", church_json(*prelude.caller.church)},
                               {"account", account_json(*prelude.caller.account)}});
}

// A pull without a scope change: one read; its bookkeeping is left for later.
Outcome pull_round(Context& context, Store& store, const SyncRequest& request, const Prelude& prelude) {
    Outcome out{Reply(),
                Answer(prelude.scope),
                bookkeeping_of(prelude.caller, request, prelude.device, prelude.scope, prelude.now),
                {}};
    const Church& church = *prelude.caller.church;
    LeaderLists lists = leader_lists_of(store, request, prelude, church.rev);
    Page page = read_page(store, church.id, prelude.scope, prelude.cursor, church.rev, context.settings,
                          lists, *out.answer);
    out.reply = success_reply(prelude, 0, page);
    lists.answer(out.reply.body, page.rev);
    ServiceParts parts;
    parts.details = service_details(store, church.id);
    parts.answer(out.reply.body, prelude.cursor, request);
    return out;
}

// A push, or a pull that carries a scope change, in the writer's turn.
Outcome write_round(Context& context, Store& store, SyncRequest& request, Prelude& prelude, Applied earlier) {
    const Account& account = *prelude.caller.account;
    const Church& church = *prelude.caller.church;
    AccountScope& scope = prelude.scope;
    Outcome out{Reply(), {}, {}, {}};
    // Written before the revision lock is taken, so that the lock is held for less.
    if (!prelude.caller.binds_to.empty())
        bind_unbound_token(store, prelude.caller.token_digest, prelude.caller.binds_to);
    if (!prelude.held.changed)
        bookkeeping_of(prelude.caller, request, prelude.device, scope, prelude.now).write(store);

    Applied applied = apply_pushed_rows(store, account, church, request.rows, scope, prelude.now);
    applied.follow(std::move(earlier));
    // Classes written by an earlier slice count as they would have in one push: after it.
    if (applied.wrote_classes) scope = account_scope(store, account);
    ServiceParts parts = apply_service_parts(store, church, role_of(account), request, applied);
    out.answer.emplace(scope);
    ScopeState held = held_scope(prelude.device, prelude.cursor, scope);
    if (!held.changed && applied.locked) {
        out.page_later = PageLater{church.id, prelude.cursor, applied.upto};
        out.reply = success_reply(prelude, applied.rejected, Page{});
        parts.answer(out.reply.body, prelude.cursor, request);
        add_refused(store, church.id, scope, applied, *out.answer, out.reply.body);
        add_shown_back(store, church.id, scope, applied, *out.answer, out.reply.body);
        return out;
    }
    if (held.changed) {
        AccountScope before = AccountScope::from_signature(held.held);
        add_scope_change(store, church.id, before, scope, *out.answer);
        // Under the lock, so the revision taken below follows every one the page can see.
        if (!applied.locked) applied.upto = store.lock_revisions(church.id);
        add_records_that_left(store, church.id, before, scope, prelude.cursor, applied.upto, *out.answer);
    }
    LeaderLists lists = leader_lists_of(store, request, prelude, applied.upto);
    Page page = read_page(store, church.id, scope, prelude.cursor, applied.upto, context.settings, lists,
                          *out.answer);
    if (held.changed) {
        // A revision of its own lets the device's next cursor tell that this answer arrived.
        if (!page.more) {
            page.rev = applied.upto + 1;
            store.set_revision(church.id, page.rev);
        }
        if (!request.device_id.empty())
            store.save_device(church.id, Device{request.device_id, account.id, request.label, prelude.now,
                                                held.held, scope.signature(), page.rev});
        if (prelude.caller.token_stale) store.touch_token(prelude.caller.token_digest, prelude.now);
    }
    out.reply = success_reply(prelude, applied.rejected, page);
    lists.answer(out.reply.body, page.rev);
    parts.answer(out.reply.body, prelude.cursor, request);
    add_refused(store, church.id, scope, applied, *out.answer, out.reply.body);
    add_shown_back(store, church.id, scope, applied, *out.answer, out.reply.body);
    return out;
}

// Every answer says how long this server lets a request wait for news; a pull that found none,
// from a device that asked to wait, may then wait for the first change its account sees.
void offer_wait(const Context& context, const SyncRequest& request, const Prelude& prelude, Outcome& outcome,
                std::uint64_t looks) {
    std::int64_t most = context.live ? context.settings.wait_most_ms : 0;
    if (most <= 0) return;
    Json& body = outcome.reply.body;
    body["waits"] = most / 1000;
    if (request.wait_seconds <= 0 || request.writes() || prelude.held.changed || outcome.page_later) return;
    if (body.value("more", false) || body.contains("service") || !outcome.answer->empty()) return;
    auto wait = std::make_shared<LiveWait>();
    wait->church = prelude.caller.church->id;
    wait->rev = body.value("rev", std::int64_t(0));
    wait->scope = outcome.answer->scope();
    wait->longest = std::chrono::milliseconds(std::min(most, request.wait_seconds * 1000));
    wait->looks = looks;
    outcome.reply.wait = std::move(wait);
}

// Every slice of a large push but the last is stored in a write transaction of its own; the last
// goes with the rest of the round. Each slice reads the stored records afresh under the service's
// revision lock, so writes of other devices between slices are judged as if they came first; the
// answer's page is read once the last slice has committed, so it sees every revision it names.
// Classes are judged with the scope the round began with, as in one push.
Applied apply_leading_slices(Context& context, SqlConnection& connection, Store& store, SyncRequest& request,
                             const Prelude& prelude) {
    Applied earlier;
    if (request.rows.size() <= slice_rows) return earlier;
    auto slices = slices_of(std::move(request.rows));
    request.rows = std::move(slices.back());
    slices.pop_back();
    for (auto& slice : slices) {
        AccountScope scope = prelude.scope;
        ChangeNote note{prelude.caller.church->id, 0, {}};
        store.note_changes_in(&note);
        Applied part = in_service_write(connection, prelude.caller.church->id, [&] {
            return apply_pushed_rows(store, *prelude.caller.account, *prelude.caller.church, slice, scope,
                                     prelude.now);
        });
        store.note_changes_in(nullptr);
        if (context.live) context.live->announce(note);
        part.follow(std::move(earlier));
        earlier = std::move(part);
    }
    return earlier;
}

} // namespace

Reply op_sync(Context& context, const Caller&, const Json& body) {
    Input input(body);
    SyncRequest request = decode_request(input, context.settings);
    decode_service_parts(input, body, request, context.settings.record_bytes);
    // Before the account is read: news about it from here on reaches a wait this request makes.
    const std::uint64_t looks = context.live ? context.live->looks() : 0;
    auto lease = context.pool.acquire();
    Store store(*lease);
    // A pull runs as one read and does not queue behind writers. A push reads what it needs
    // first, then takes the writer's turn, and reads its answer's page after.
    std::optional<Prelude> prelude;
    std::optional<Outcome> outcome =
        in_transaction(*lease, TransactionKind::read, [&]() -> std::optional<Outcome> {
            auto inspected = inspect(context, store, body, input, request);
            if (auto* refusal = std::get_if<Reply>(&inspected))
                return Outcome{std::move(*refusal), {}, {}, {}};
            prelude = std::move(std::get<Prelude>(inspected));
            if (request.writes() || prelude->held.changed) return std::nullopt;
            return pull_round(context, store, request, *prelude);
        });
    if (!outcome) {
        Applied earlier = apply_leading_slices(context, *lease, store, request, *prelude);
        ChangeNote note{prelude->caller.church->id, 0, {}};
        store.note_changes_in(&note);
        outcome = in_service_write(*lease, prelude->caller.church->id, [&] {
            return write_round(context, store, request, *prelude, std::move(earlier));
        });
        store.note_changes_in(nullptr);
        if (context.live) context.live->announce(note);
    }
    if (outcome->reply.error != ErrorCode::none) return outcome->reply;
    if (const auto& later = outcome->page_later) {
        in_transaction(*lease, TransactionKind::read, [&] {
            LeaderLists lists = leader_lists_of(store, request, *prelude, later->upto);
            Page page = read_page(store, later->church, outcome->answer->scope(), later->cursor, later->upto,
                                  context.settings, lists, *outcome->answer);
            outcome->reply.body["rev"] = page.rev;
            outcome->reply.body["more"] = page.more;
            lists.answer(outcome->reply.body, page.rev);
        });
    }
    if (!outcome->bookkeeping.empty()) {
        // Best effort: a pull is answered even when the database cannot write (a full disk).
        try {
            in_service_write(*lease, outcome->bookkeeping.church, [&] { outcome->bookkeeping.write(store); });
        } catch (const DatabaseError& error) {
            if (!error.storage_full) throw;
        }
    }
    offer_wait(context, request, *prelude, *outcome, looks);
    // The JSON of the rows is built after the transactions, so the writer's turn is not spent on it.
    outcome->reply.raw_members.emplace_back("changes", outcome->answer->rows_text());
    return outcome->reply;
}

} // namespace torvane
