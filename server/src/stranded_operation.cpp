// Unsent work that a device kept for an account that can no longer log in (stopped), brought by the
// next account of the service that logs in there. It is that account's own work only when both
// accounts belong to the same servant record; otherwise it waits on the leaders' held list under
// the stopped account's name, so nobody pushes a dismissed account's edits under his own.
#include "leader_lists.hpp"
#include "operations.hpp"

#include <set>

namespace torvane {
using namespace support;

namespace {

// At most this many rows in one call; the held list holds far fewer.
constexpr std::size_t most_stranded_rows = 2000;

struct StrandedRow {
    std::string coll;
    std::string rid;
    std::string data; // JSON text of the record; empty for a deletion or an unusable row
};

std::vector<StrandedRow> stranded_rows(Input& input) {
    std::vector<StrandedRow> rows;
    const Json* list = input.optional_array("changes");
    if (!list) return rows;
    if (list->size() > most_stranded_rows) {
        input.fail("at most 2000 changes at once");
        return rows;
    }
    for (const auto& item : *list) {
        if (!item.is_object()) {
            input.fail("changes must be objects");
            return rows;
        }
        StrandedRow row;
        auto coll = item.find("coll");
        auto rid = item.find("rid");
        if (coll != item.end() && coll->is_string()) row.coll = coll->get<std::string>();
        if (rid != item.end() && rid->is_string()) row.rid = rid->get<std::string>();
        auto data = item.find("data");
        if (data != item.end() && data->is_object())
            row.data = data->dump(-1, ' ', false, Json::error_handler_t::replace);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool holdable(const StrandedRow& row) {
    return !row.data.empty() && is_known_collection(row.coll) && !unusable_key(row.coll) &&
           !unusable_key(row.rid) && !row.rid.empty() && row.data.size() <= held_record_bytes;
}

Json keys_json(const std::vector<const StrandedRow*>& rows) {
    Json out = Json::array();
    for (const StrandedRow* row : rows)
        out.push_back(Json{{"coll", row->coll}, {"rid", row->rid}});
    return out;
}

} // namespace

// Answers `active` while the account can still log in (its work waits for it), `same` when the
// caller is tied to the same servant record (the device sends the work as the caller's), or else
// which rows it `held` and which it `dropped` (deletions and rows the held list can never take);
// rows in neither list found the held list full and are sent again later.
Reply op_stranded(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::string account_id = input.key("account");
    std::vector<StrandedRow> rows = stranded_rows(input);
    auto lease = context.pool.acquire();
    Store store(*lease);
    std::string church;
    Reply reply = in_transaction(*lease, TransactionKind::write, [&] {
        Authorized caller = authorize(context, store, body, Needs::any_role);
        if (!caller.account) return refuse_caller(caller.error, caller.reason);
        if (!input.ok()) return input.refusal();
        church = caller.account->church;
        auto stopped = store.account_by_id(account_id);
        if (!stopped || stopped->church != church) return Reply::refuse(ErrorCode::no_account);
        if (stopped->active) return Reply::success(Json{{"active", true}});
        if (!stopped->servant_id.empty() && stopped->servant_id == caller.account->servant_id)
            return Reply::success(Json{{"same", true}});
        // Under the service's revision lock, so the held list's revision follows every other.
        std::int64_t rev = store.lock_revisions(church) + 1;
        std::int64_t now = context.clock();
        std::vector<const StrandedRow*> dropped;
        std::vector<const StrandedRow*> tried;
        for (const auto& row : rows) {
            if (!holdable(row)) {
                dropped.push_back(&row);
                continue;
            }
            hold_record(store, church,
                        HeldRecord{row.coll, row.rid, row.data, stopped->id, stopped->name, now}, rev);
            tried.push_back(&row);
        }
        std::set<std::pair<std::string, std::string>> kept;
        for (auto& key : held_keys(store, church))
            kept.insert(std::move(key));
        std::vector<const StrandedRow*> held;
        for (const StrandedRow* row : tried)
            if (kept.count({row->coll, row->rid})) held.push_back(row);
        if (!held.empty()) store.set_revision(church, rev);
        return Reply::success(Json{{"held", keys_json(held)}, {"dropped", keys_json(dropped)}});
    });
    // Leaders' waiting syncs answer at once with the held list.
    if (context.live && reply.error == ErrorCode::none) context.live->announce(ChangeNote::anything(church));
    return reply;
}

} // namespace torvane
