/*
 * Reads which fields a pushed edit claims to have changed, then lays just those over the stored
 * record. The reader checks shapes only; the merge then walks the names one by one, and notes each
 * stored value it replaces that the device had neither seen nor asked for itself.
 */
#include "pushed_fields.hpp"

namespace torvane {

namespace {

// A missing member counts as null: a field cleared on one device and removed on another agree.
const Json& member_or_null(const Json& object, const std::string& name) {
    // Static, because the function returns a reference that must outlive the call.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto found = object.find(name);
    return found == object.end() ? null_value : *found;
}

} // namespace

bool read_changed_fields(const Json& row, std::optional<ChangedFields>& out, std::string& problem) {
    auto fields = row.find("fields");
    if (fields == row.end()) return true;
    if (!fields->is_array()) {
        problem = "fields must be a list of field names";
        return false;
    }
    ChangedFields changed;
    changed.names.reserve(fields->size());
    for (const auto& name : *fields) {
        if (!name.is_string()) {
            problem = "fields must be a list of field names";
            return false;
        }
        changed.names.push_back(name.get<std::string>());
    }
    auto before = row.find("before");
    if (before != row.end()) {
        if (!before->is_object()) {
            problem = "before must be an object";
            return false;
        }
        changed.before = *before;
    }
    // `out` is set only once both members have been read, so an absent or malformed list leaves it
    // as the caller passed it.
    out = std::move(changed);
    return true;
}

Json with_changed_fields(const Json& stored, const Json& pushed, const ChangedFields& changed,
                         WrittenOver& over) {
    Json merged = stored.is_object() ? stored : Json::object();
    for (const auto& name : changed.names) {
        if (name == "id" || name == "att") continue;
        const Json& now = member_or_null(merged, name);
        const Json& wanted = member_or_null(pushed, name);
        // Three values are compared. With before 1, stored 2 and pushed 3, the 2 is kept in
        // `over`; with pushed 2 both devices agree and nothing is lost. A name listed twice is
        // recorded once, since by then the stored value equals the pushed one.
        if (changed.before && now != member_or_null(*changed.before, name) && now != wanted) {
            over.names.push_back(name);
            over.values[name] = now;
        }
        // A named field that the pushed record lacks is removed, while an explicit null is stored
        // as null.
        auto value = pushed.find(name);
        if (value == pushed.end())
            merged.erase(name);
        else
            merged[name] = *value;
    }
    auto marks = pushed.find("att");
    if (marks != pushed.end()) merged["att"] = *marks;
    return merged;
}

} // namespace torvane
