#pragma once
// Which records an account may see and change. Every record carries one scope key when it is
// written: a class id, "" for a record that belongs to no class, or "*" for records every role
// reads. An account's scope is a set of class ids, or everything for a leader.
#include "errors.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

enum class Role { admin, stage, servant };

std::optional<Role> parse_role(std::string_view text);
std::string_view role_name(Role role);

inline constexpr std::string_view shared_scope = "*";
inline constexpr std::string_view sunday_school_type = "مدارس أحد";

struct ClassInfo {
    std::string id;
    std::string stage;
};

struct AccountScope {
    bool everything = false;
    std::set<std::string> classes;
    // The account's own classes, without those its stage brings.
    std::set<std::string> own;
    // A stage leader also reaches class records of his stage, even one not stored yet.
    std::string stage;

    bool sees(std::string_view scope_key) const;
    // Judged on the class record as given, so that a stage leader can neither take a class from
    // another stage nor move one of his out of it.
    bool sees_class_record(std::string_view class_id, const Json& data) const;
    // Stored per device to notice when an account's scope changed between two syncs.
    std::string signature() const;
    static AccountScope from_signature(std::string_view signature);
};

AccountScope scope_of(Role role, const std::string& stage, const std::vector<std::string>& own_classes,
                      const std::vector<ClassInfo>& service_classes);

bool is_shared_collection(std::string_view coll);
bool is_known_collection(std::string_view coll);
// Follow-ups and donations take the scope of their member.
bool follows_member(std::string_view coll);

// The scope key of a record that does not follow a member. A class id of "*" names no class: it
// would otherwise make the record one that every role reads.
std::string own_scope_key(std::string_view coll, const Json& data);
std::string member_reference(std::string_view coll, const Json& data);

using MemberTest = std::function<bool(const std::string& member_id)>;

// A pushed meeting changes the stored marks member by member, and only those of members in the
// account's scope. With `touched` (the members whose marks the device set, changed or removed
// since it last exchanged the meeting) exactly those change; without it (an older client) the
// marks the push carries are set and none is dropped.
Json merge_marks(const Json& stored_marks, const Json& pushed_marks, const std::vector<std::string>* touched,
                 const MemberTest& in_scope);
Json reduce_marks(const Json& marks, const MemberTest& in_scope);

} // namespace torvane
