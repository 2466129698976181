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
    static ChangeNote anything() { return ChangeNote{{}, std::numeric_limits<std::int64_t>::max(), {}}; }
};

} // namespace torvane
