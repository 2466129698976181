/*
 * Keeps stored attendance marks from being overwritten by pushed defaults, and writes and reads
 * the pointer a merged meeting leaves behind. The stored marks are indexed first, then narrowed to
 * the defaults, and one pass over the pushed marks restores them.
 */
#include "meeting_marks.hpp"

#include "json_reading.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace torvane {

// Marks are ordered objects, whose look-ups are linear: each side is indexed once instead, so the
// cost stays linear in the marks however many defaults a push carries.
std::vector<std::string> keep_marks_before_defaults(Json& pushed_meeting, const Json& stored_meeting,
                                                    const std::vector<std::string>& defaults) {
    std::vector<std::string> kept;
    if (defaults.empty() || !pushed_meeting.is_object() || !stored_meeting.is_object()) return kept;
    auto stored = stored_meeting.find("att");
    if (stored == stored_meeting.end() || !stored->is_object() || stored->empty()) return kept;
    auto pushed = pushed_meeting.find("att");
    if (pushed == pushed_meeting.end() || !pushed->is_object()) return kept;
    // The views in these maps point into the stored meeting and the defaults, which stay unchanged
    // while the pushed meeting is edited.
    std::unordered_map<std::string_view, const Json*> stored_by_member;
    for (const auto& [member, mark] : stored->get_ref<const Json::object_t&>())
        stored_by_member.emplace(member, &mark);
    std::unordered_map<std::string_view, const Json*> keep;
    for (const auto& member : defaults) {
        auto mark = stored_by_member.find(member);
        // A member listed twice fails the second emplace, so it is reported once.
        if (mark == stored_by_member.end() || !keep.emplace(member, mark->second).second) continue;
        kept.push_back(member);
    }
    if (kept.empty()) return kept;
    std::unordered_set<std::string_view> put_back;
    for (auto& [member, mark] : pushed->get_ref<Json::object_t&>()) {
        auto found = keep.find(member);
        if (found == keep.end()) continue;
        mark = *found->second;
        put_back.insert(found->first);
    }
    // A stored mark the push left out is added too. With a and b kept and only a pushed, a is
    // overwritten above and b appended here.
    for (const auto& [member, mark] : keep)
        if (!put_back.count(member)) append_new_member(*pushed, std::string(member), *mark);
    return kept;
}

std::string merge_pointer_text(const std::string& into) {
    // Invalid UTF-8 in the id is replaced, where the default handler would throw.
    return Json{{"mergedInto", into}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string merged_into(const std::string& deleted_data) {
    if (deleted_data.empty()) return {};
    return text_member(read_stored_json(deleted_data), "mergedInto");
}

} // namespace torvane
