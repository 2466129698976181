// The servant record of a person whose join request is approved, so that his account is tied to
// it and administration can reach it like every other.
#pragma once

#include "store.hpp"

#include <string>

namespace torvane {

// The id of the live servant record of the same person: the same phone (its digits, when both
// have at least seven, compared on the last ten), or else the same name (trimmed); when none, a
// servant record is made with an id derived from the account, under a new revision. Call it under
// the service's revision lock.
std::string approved_servant(Store& store, const std::string& church, const JoinRequest& request,
                             const std::string& account_id);

} // namespace torvane
