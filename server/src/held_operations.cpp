// Held entries wait for a leader: he takes a new record in by saving it as his own (an ordinary
// push, which releases it); he drops an entry, or lets one go once he took it in, here.
#include "leader_lists.hpp"
#include "operations.hpp"
#include "role_table.hpp"

namespace torvane {
using namespace support;

Reply op_held_drop(Context& context, const Caller&, const Json& body) {
    Input input(body);
    // Entries are named by id; an older leader app names a held new record by its collection and id.
    std::string id = input.optional_text("id");
    if (id.empty()) {
        HeldRecord named;
        named.coll = input.text("coll");
        named.rid = input.text("rid");
        id = held_id(named);
    }
    auto lease = context.pool.acquire();
    Store store(*lease);
    return in_transaction(*lease, TransactionKind::write, [&] {
        Authorized caller = authorize(context, store, body, Needs::any_role);
        if (!caller.account) return Reply::refuse(caller.error);
        Role role = parse_role(caller.account->role).value_or(Role::servant);
        if (!role_allows(role, "heldRecords", Action::drop, Reach::shared))
            return Reply::refuse(ErrorCode::forbidden);
        if (!input.ok()) return input.refusal();
        const std::string& church = caller.account->church;
        // Under the service's revision lock, so the held list's revision follows every other.
        std::int64_t rev = store.lock_revisions(church) + 1;
        if (unusable_key(id) || !drop_held(store, church, id))
            return Reply::success(Json{{"dropped", false}});
        store.set_revision(church, rev);
        set_held_revision(store, church, rev);
        return Reply::success(Json{{"dropped", true}});
    });
}

} // namespace torvane
