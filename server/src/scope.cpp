/*
 * Works out which records an account can see. An account's role, stage and classes become a scope;
 * a record is given a scope key, either from its own data or through the member it refers to, and
 * the scope is asked whether it sees that key. A scope can also be written as a text signature and
 * read back. The mark functions apply the same idea inside one meeting, member by member.
 */
#include "scope.hpp"

#include "json_reading.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace torvane {
namespace {

constexpr std::array known_collections{std::string_view("members"),  std::string_view("servants"),
                                       std::string_view("families"), std::string_view("classes"),
                                       std::string_view("meetings"), std::string_view("followups"),
                                       std::string_view("donations")};

// A missing key and a value that is not text both read as empty, which the callers treat as having
// no class, stage or member.
std::string text_field(const Json& data, const char* key) {
    auto found = data.find(key);
    if (found == data.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

} // namespace

// Matches exact lower-case names, the same ones that `role_name` gives back. An unknown name
// yields nothing rather than a default role.
std::optional<Role> parse_role(std::string_view text) {
    if (text == "admin") return Role::admin;
    if (text == "stage") return Role::stage;
    if (text == "servant") return Role::servant;
    return std::nullopt;
}

std::string_view role_name(Role role) {
    switch (role) {
    case Role::admin:
        return "admin";
    case Role::stage:
        return "stage";
    case Role::servant:
        return "servant";
    }
    // Reached only by a value outside the enum; it names the role that gains no stage classes.
    return "servant";
}

// `scope_of` admits no empty class id, so a scope built there sees a record with an empty key only
// when it sees everything.
bool AccountScope::sees(std::string_view scope_key) const {
    if (everything || scope_key == shared_scope) return true;
    return classes.count(std::string(scope_key)) > 0;
}

// The stage is taken from the data passed in, not from `classes`, so a class record counts by the
// stage it carries even when the scope was built without it.
bool AccountScope::sees_class_record(std::string_view class_id, const Json& data) const {
    if (everything) return true;
    if (class_id.empty() || class_id == shared_scope) return false;
    if (own.count(std::string(class_id))) return true;
    return !stage.empty() && text_field(data, "stage") == stage;
}

// A scope that sees everything is written as the shared key itself; one with the single class c1
// becomes ["c1"].
std::string AccountScope::signature() const {
    if (everything) return std::string(shared_scope);
    return Json(std::vector<std::string>(classes.begin(), classes.end())).dump();
}

// Restores what `sees` needs and no more: `own` and `stage` stay empty, so the result does not
// serve `sees_class_record` for a limited account. Text that is not a JSON list gives a scope that
// sees shared records alone.
AccountScope AccountScope::from_signature(std::string_view signature) {
    AccountScope scope;
    if (signature == shared_scope) {
        scope.everything = true;
        return scope;
    }
    Json parsed = Json::parse(signature, nullptr, false);
    if (!parsed.is_array()) return scope;
    for (const auto& item : parsed)
        if (item.is_string()) scope.classes.insert(item.get<std::string>());
    return scope;
}

// For a stage leader of stage A with own class c1, where the service has c1 and c2 in A and c3 in
// B, `own` is {c1} and `classes` is {c1, c2}. A servant, or a stage leader without a stage, keeps
// just the own classes.
AccountScope scope_of(Role role, const std::string& stage, const std::vector<std::string>& own_classes,
                      const std::vector<ClassInfo>& service_classes) {
    AccountScope scope;
    if (role == Role::admin) {
        scope.everything = true;
        return scope;
    }
    // An id equal to the shared key is dropped, because class ids and that key are compared in the
    // same place.
    for (const auto& id : own_classes)
        if (!id.empty() && id != shared_scope) scope.own.insert(id);
    scope.classes = scope.own;
    if (role != Role::stage || stage.empty()) return scope;
    scope.stage = stage;
    for (const auto& info : service_classes)
        if (info.stage == stage && info.id != shared_scope) scope.classes.insert(info.id);
    return scope;
}

bool is_known_collection(std::string_view coll) {
    return std::find(known_collections.begin(), known_collections.end(), coll) != known_collections.end();
}

bool is_shared_collection(std::string_view coll) {
    return coll == "servants" || coll == "families";
}

bool follows_member(std::string_view coll) {
    return coll == "followups" || coll == "donations";
}

// An empty result means that the record alone does not settle its scope: follow-ups and donations
// go by their member, and a class or member without a usable class id has no key.
std::string own_scope_key(std::string_view coll, const Json& data) {
    auto class_key = [&](const char* key) {
        std::string id = text_field(data, key);
        // Without this, a record could name the shared key as its class and be seen by every
        // account.
        return id == shared_scope ? std::string() : id;
    };
    if (is_shared_collection(coll)) return std::string(shared_scope);
    if (coll == "classes") return class_key("id");
    if (coll == "members") return class_key("classId");
    if (coll == "meetings") {
        // A Sunday-school meeting belongs to the class in its `groupId`; other meetings are
        // shared.
        if (text_field(data, "type") == sunday_school_type) return class_key("groupId");
        return std::string(shared_scope);
    }
    return {};
}

// Gives the member whose scope decides for the record, or empty for collections that carry their
// own key.
std::string member_reference(std::string_view coll, const Json& data) {
    if (!follows_member(coll)) return {};
    return text_field(data, "memberId");
}

// Marks are objects of unique member ids, so the result is built without searching what it holds:
// linear in the marks and the touched members, however many a meeting has.
Json merge_marks(const Json& stored_marks, const Json& pushed_marks, const std::vector<std::string>* touched,
                 const MemberTest& in_scope) {
    // Take stored {a:1, b:2, c:3}, pushed {a:9, d:4} and touched a, b, d, each in scope. The
    // result is {a:9, c:3, d:4}: a is replaced, b removed, c kept and d added. Without a touched
    // list, b would be kept too, since the push does not carry it.
    Json merged = Json::object();
    const Json empty = Json::object();
    const Json& stored = stored_marks.is_object() ? stored_marks : empty;
    const Json& pushed = pushed_marks.is_object() ? pushed_marks : empty;
    // The members whose marks this push decides: those it touched, or (an older client) those it
    // carries.
    std::unordered_set<std::string_view> decided;
    // Members out of scope are never decided, so their stored marks stay and pushed marks for them
    // are ignored.
    if (touched) {
        for (const auto& member : *touched)
            if (in_scope(member)) decided.insert(member);
    } else {
        for (const auto& [member, mark] : pushed.get_ref<const Json::object_t&>())
            if (in_scope(member)) decided.insert(member);
    }
    // The maps and sets here hold views and pointers into the arguments, which must stay unchanged
    // until the merge is done.
    std::unordered_map<std::string_view, const Json*> pushed_by_member;
    for (const auto& [member, mark] : pushed.get_ref<const Json::object_t&>())
        if (decided.count(member)) pushed_by_member.emplace(member, &mark);
    std::unordered_set<std::string_view> taken;
    for (const auto& [member, mark] : stored.get_ref<const Json::object_t&>()) {
        if (!decided.count(member)) {
            append_new_member(merged, member, mark);
            taken.insert(member);
            continue;
        }
        auto replacement = pushed_by_member.find(member);
        if (replacement == pushed_by_member.end()) continue; // removed by the push
        append_new_member(merged, member, *replacement->second);
        taken.insert(member);
    }
    // Adds the marks that had no stored counterpart. `taken` keeps out those already placed, as
    // `append_new_member` must be given a member that is not there yet.
    for (const auto& [member, mark] : pushed.get_ref<const Json::object_t&>())
        if (pushed_by_member.count(member) && !taken.count(member)) append_new_member(merged, member, mark);
    return merged;
}

// Cuts a meeting's marks down to the members in scope; marks that are not an object give an empty
// one.
Json reduce_marks(const Json& marks, const MemberTest& in_scope) {
    Json reduced = Json::object();
    if (!marks.is_object()) return reduced;
    for (const auto& [member, mark] : marks.get_ref<const Json::object_t&>())
        if (in_scope(member)) append_new_member(reduced, member, mark);
    return reduced;
}

} // namespace torvane
