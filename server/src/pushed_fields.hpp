#pragma once
// A pushed edit may name the fields its device changed since it last exchanged the record
// (`fields`, with their values as then in `before`): only those change, on the record as stored,
// so two devices that change different fields of one record keep both changes. A field that both
// changed goes to the later push; the value it wrote over is kept for the leaders.
#include "errors.hpp"

#include <optional>
#include <string>
#include <vector>

namespace torvane {

struct ChangedFields {
    std::vector<std::string> names;
    // The values the device last exchanged, by field; a field missing here was missing then. None
    // when the device did not say, and then nothing counts as written over.
    std::optional<Json> before;
};

// Reads the optional `fields` and `before` of a pushed row; an older client sends neither (the
// whole record). False with `problem` set when they are malformed.
bool read_changed_fields(const Json& row, std::optional<ChangedFields>& out, std::string& problem);

struct WrittenOver {
    // The fields whose stored values the push replaced although the device had not seen them.
    std::vector<std::string> names;
    // Those values, as a partial record.
    Json values = Json::object();

    bool empty() const { return names.empty(); }
};

// The stored record with the changed fields taken from the pushed one; `id` is never changed, and
// a meeting's marks stay as pushed, for their own merge.
Json with_changed_fields(const Json& stored, const Json& pushed, const ChangedFields& changed,
                         WrittenOver& over);

} // namespace torvane
