// Scope rules as tables: cheaper to read here than through HTTP, and each row names its case.
#include "postgres_connection.hpp"
#include "scope.hpp"

#include <gtest/gtest.h>

using namespace torvane;

namespace {

// Two classes share the first stage and one stands in another, so a stage can widen to several
// classes and still leave one outside.
const std::vector<ClassInfo> service_classes{{"cl1", "أولى"}, {"cl2", "أولى"}, {"cl3", "تانية"}};

struct ScopeCase {
    const char* name;
    Role role;
    std::string stage;
    std::vector<std::string> own;
    bool everything;
    std::set<std::string> classes;
};

// The stage counts only for Role::stage, where its classes are joined with the account's own. A
// leader's class set stays empty even when he has a class of his own, because the everything flag
// alone carries his reach.
TEST(AccountScope, FollowsRoleStageAndOwnClasses) {
    const ScopeCase cases[] = {
        {"leader sees everything", Role::admin, "", {"cl3"}, true, {}},
        {"servant sees his classes", Role::servant, "", {"cl3"}, false, {"cl3"}},
        {"servant ignores a stage", Role::servant, "أولى", {"cl3"}, false, {"cl3"}},
        {"servant without class sees none", Role::servant, "", {}, false, {}},
        {"stage leader sees his stage", Role::stage, "أولى", {}, false, {"cl1", "cl2"}},
        {"stage leader keeps own classes", Role::stage, "أولى", {"cl3"}, false, {"cl1", "cl2", "cl3"}},
        {"stage leader of an empty stage", Role::stage, "جامعة", {}, false, {}},
    };
    for (const auto& each : cases) {
        AccountScope scope = scope_of(each.role, each.stage, each.own, service_classes);
        EXPECT_EQ(scope.everything, each.everything) << each.name;
        EXPECT_EQ(scope.classes, each.classes) << each.name;
    }
}

// The key "*" marks a record that everyone sees, and the empty key one that only a scope with
// everything set may see. The key table further down relies on this difference.
TEST(AccountScope, SeesSharedAndOwnKeysOnly) {
    AccountScope scope = scope_of(Role::servant, "", {"cl1"}, service_classes);
    EXPECT_TRUE(scope.sees("*"));
    EXPECT_TRUE(scope.sees("cl1"));
    EXPECT_FALSE(scope.sees("cl2"));
    EXPECT_FALSE(scope.sees("")) << "records of no class belong to the leader";
}

TEST(AccountScope, SignatureRoundTrips) {
    // The first and last scopes both have an empty class set, so the signature must keep
    // "everything" apart from "nothing". The class "x" is not in service_classes and must still
    // come back, since reading a signature has no class list to check against.
    for (const auto& scope :
         {scope_of(Role::admin, "", {}, {}), scope_of(Role::stage, "أولى", {"x"}, service_classes),
          scope_of(Role::servant, "", {}, {})}) {
        AccountScope back = AccountScope::from_signature(scope.signature());
        EXPECT_EQ(back.everything, scope.everything);
        EXPECT_EQ(back.classes, scope.classes);
    }
}

TEST(ScopeKey, ByCollection) {
    struct KeyCase {
        const char* coll;
        Json data;
        std::string key;
    };
    // A member without a real class gets the empty key, and a stored "*" is treated the same way;
    // passing it through would show the member to every account. Only one meeting type here is
    // keyed by its group; the other types are shared whatever their groupId holds.
    const KeyCase cases[] = {
        {"classes", Json{{"id", "cl9"}}, "cl9"},
        {"members", Json{{"id", "m1"}, {"classId", "cl2"}}, "cl2"},
        {"members", Json{{"id", "m1"}}, ""},
        {"members", Json{{"id", "m1"}, {"classId", "*"}}, ""},
        {"meetings", Json{{"type", "مدارس أحد"}, {"groupId", "*"}}, ""},
        {"meetings", Json{{"type", "مدارس أحد"}, {"groupId", "cl3"}}, "cl3"},
        {"meetings", Json{{"type", "قداس"}, {"groupId", ""}}, "*"},
        {"meetings", Json{{"type", "اجتماع أسرة"}, {"groupId", "fam1"}}, "*"},
        {"servants", Json{{"classId", "cl1"}}, "*"},
        {"families", Json::object(), "*"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(own_scope_key(each.coll, each.data), each.key) << each.coll;
}

TEST(Marks, MergeChangesOnlyTouchedMembersInScope) {
    MemberTest mine = [](const std::string& member) { return member.starts_with("mine"); };
    MemberTest all = [](const std::string&) { return true; };
    Json stored{{"mine1", "p"}, {"mine2", "a"}, {"other1", "p"}};
    Json pushed{{"mine1", "e"}, {"mine3", "p"}, {"other1", "a"}, {"other2", "p"}};
    std::vector<std::string> touched{"mine1", "mine2", "other1"};
    struct Case {
        const char* what;
        Json stored;
        // A null pointer means that the push named no touched members, which differs from a list
        // that is empty.
        const std::vector<std::string>* touched;
        MemberTest in_scope;
        Json merged;
    };
    // In the second row mine1 takes "e", mine2 is touched but missing from the push and goes,
    // other1 is out of scope and keeps "p", and mine3 is ignored because it was not touched.
    // Without a touched list, as in the first row, absence proves nothing, so mine2 stays and
    // mine3 is added.
    const Case cases[] = {
        {"an older client sets what it carries and drops nothing", stored, nullptr, mine,
         Json{{"mine1", "e"}, {"mine2", "a"}, {"other1", "p"}, {"mine3", "p"}}},
        {"touched members change, a touched member the push lacks goes, others stay", stored, &touched, mine,
         Json{{"mine1", "e"}, {"other1", "p"}}},
        {"the leader's touched members change whatever their class", stored, &touched, all,
         Json{{"mine1", "e"}, {"other1", "a"}}},
        {"nothing stored", Json(), &touched, mine, Json{{"mine1", "e"}}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(merge_marks(each.stored, pushed, each.touched, each.in_scope), each.merged) << each.what;
    // The same scope test filters marks on their own, dropping other1 and leaving the values as
    // they are.
    EXPECT_EQ(reduce_marks(stored, mine), (Json{{"mine1", "p"}, {"mine2", "a"}}));
}

TEST(Placeholders, NumberedInOrder) {
    EXPECT_EQ(number_placeholders("SELECT ? , ?, x FROM t WHERE a = ?"),
              "SELECT $1 , $2, x FROM t WHERE a = $3");
    EXPECT_EQ(number_placeholders("SELECT 1"), "SELECT 1");
}

} // namespace
