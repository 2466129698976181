// New records the role table refused wait for a leader: he takes one in by saving it as his own
// (an ordinary push, which releases it) or drops it here.
#include "leader_lists.hpp"
#include "operations.hpp"

namespace torvane {
using namespace support;

Reply op_held_drop(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::string coll = input.text("coll");
    std::string rid = input.text("rid");
    auto lease = context.pool.acquire();
    Store store(*lease);
    return as_leader_in_service(context, store, body, [&](const Account& leader) {
        if (!input.ok()) return input.refusal();
        if (!release_held(store, leader.church, coll, rid)) return Reply::success(Json{{"dropped", false}});
        std::int64_t rev = store.lock_revisions(leader.church) + 1;
        store.set_revision(leader.church, rev);
        set_held_revision(store, leader.church, rev);
        return Reply::success(Json{{"dropped", true}});
    });
}

} // namespace torvane
