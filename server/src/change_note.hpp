#pragma once
// What one committed transaction changed in a service, as far as waiting devices care: the
// service, its revision afterwards and the scope keys of the changed records.
#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace torvane {

struct ChangeNote {
    // Empty: every service (news may have been missed, as after a lost database session).
    std::string church;
    std::int64_t rev = 0;
    // None: the change concerns every account of the service (its details, for example).
    std::set<std::string> scopes;

    bool empty() const { return rev == 0; }
    // News of unknown revision (missed announcements, an account's changed scope): every waiter it
    // names looks again, but it moves no service's revision.
    static constexpr std::int64_t unknown_rev = std::numeric_limits<std::int64_t>::max();
    static ChangeNote anything(std::string church = {}) {
        return ChangeNote{std::move(church), unknown_rev, {}};
    }
};

} // namespace torvane
