#pragma once
// What each role may do with the service's records, read from the role table that the server
// carries (web/roles.json, the same file the web app offers its actions from).
#include "scope.hpp"

#include <string_view>

namespace torvane {

enum class Action { create, edit, mark, remove, read, drop };

// Where a record lies for an account: in its classes, among the records every role reads, or
// elsewhere (only a role that reaches "all" acts there).
enum class Reach { own, shared, outside };

// The role table has no mutable state; it is read from the built-in text on first use.
bool role_allows(Role role, std::string_view coll, Action action, Reach reach);

// Checks that the built-in table reads; the server calls it at start so a broken table stops it
// there rather than refusing every push.
bool role_table_reads();

} // namespace torvane
