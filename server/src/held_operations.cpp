// New records the role table refused wait for a leader: he takes one in by saving it as his own
// (an ordinary push, which releases it) or drops it here.
#include "leader_lists.hpp"
#include "operations.hpp"
#include "role_table.hpp"

namespace torvane {
using namespace support;

Reply op_held_drop(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::string coll = input.text("coll");
    std::string rid = input.text("rid");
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
        if (!release_held(store, church, coll, rid)) return Reply::success(Json{{"dropped", false}});
        store.set_revision(church, rev);
        set_held_revision(store, church, rev);
        return Reply::success(Json{{"dropped", true}});
    });
}

} // namespace torvane
