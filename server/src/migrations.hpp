#pragma once
#include "sql.hpp"

#include <cstdint>

namespace torvane {

// Brings the schema up to the newest numbered migration; each runs in its own transaction and is
// recorded in schema_migrations, so several processes may start at once.
struct SchemaState {
    int applied_now = 0;
    int in_all = 0;
};
SchemaState migrate(SqlConnection& connection, std::int64_t now_ms);

// After a restore from a backup: every service gets a new epoch, so that devices whose cursors
// came from the database as it was before pull everything again, and its revisions and receipt
// numbers go on above every one handed out before the restore.
void renew_epochs(SqlConnection& connection, std::int64_t now_ms);

} // namespace torvane
