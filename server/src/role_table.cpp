/*
 * Answers whether a role may do an action on a collection at a given reach. The built-in JSON text
 * is read once into a flat map keyed by collection, action and role, and each question is a
 * look-up there. What the map does not name is refused, and a separate check tells whether the
 * whole text was well formed.
 */
#include "role_table.hpp"

#include "json_reading.hpp"
#include "role_table_text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace torvane {
namespace {

// The table's words for each action and reach, in the order of their enums.
constexpr std::array<std::string_view, 6> action_names{"create", "edit", "mark", "delete", "read", "drop"};
// The last entry stands for `outside` and is empty on purpose: no rule can name it, so that reach
// is granted through "all" alone.
constexpr std::array<std::string_view, 3> reach_names{"own", "shared", ""};

// Indexes by the enum's value, so a new action must take the same place in both lists.
// `Action::remove` is the table's "delete".
std::string_view action_name(Action action) {
    return action_names[static_cast<std::size_t>(action)];
}

std::string_view reach_name(Reach reach) {
    return reach_names[static_cast<std::size_t>(reach)];
}

// (collection, action, role) -> the reaches it may act within.
using Rules = std::map<std::tuple<std::string, std::string, std::string>, std::set<std::string>>;

// `read` turns true only after the last rule has been accepted.
struct Table {
    bool read = false;
    Rules rules;
};

// A name the table may use; anything else (a typo) makes the table unreadable rather than
// silently refusing.
bool known_action(const std::string& name) {
    return std::find(action_names.begin(), action_names.end(), name) != action_names.end();
}

bool known_reach(const std::string& name) {
    return name == "all" || name == "own" || name == "shared";
}

Table read_table() {
    Table table;
    // With exceptions switched off, broken JSON gives a discarded value, which is not an object
    // and so fails the next check.
    Json parsed = Json::parse(role_table_text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("rules") || !parsed["rules"].is_object()) return table;
    for (const auto& [coll, actions] : parsed["rules"].items()) {
        if (!actions.is_object()) return table;
        for (const auto& [action, roles] : actions.items()) {
            if (!roles.is_object() || !known_action(action)) return table;
            for (const auto& [role, reaches] : roles.items()) {
                if (!reaches.is_array() || !parse_role(role)) return table;
                // An empty list still makes an entry, but one that grants nothing, just like a
                // missing role.
                auto& kept = table.rules[{coll, action, role}];
                for (const auto& reach : reaches) {
                    if (!reach.is_string() || !known_reach(reach.get<std::string>())) return table;
                    kept.insert(reach.get<std::string>());
                }
            }
        }
    }
    table.read = true;
    return table;
}

const Table& table() {
    // A local static is built once even when several threads ask first at the same time, and is
    // only read afterwards.
    static const Table built_in = read_table();
    return built_in;
}

} // namespace

// A role whose rule is ["own"] passes for `own` and fails for `shared` and `outside`; one with
// ["all"] passes for the three of them.
bool role_allows(Role role, std::string_view coll, Action action, Reach reach) {
    const Rules& rules = table().rules;
    auto found =
        rules.find({std::string(coll), std::string(action_name(action)), std::string(role_name(role))});
    if (found == rules.end()) return false;
    if (found->second.count("all")) return true;
    std::string_view name = reach_name(reach);
    return !name.empty() && found->second.count(std::string(name)) > 0;
}

bool role_table_reads() {
    return table().read;
}

} // namespace torvane
