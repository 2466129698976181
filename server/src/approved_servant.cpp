/*
 * One pass over the live servant records settles the match: a phone match returns at once, while
 * the first name match is only remembered, so a later record with the same phone wins over an
 * earlier one with the same name. Without either, the record, its change entry and the service's
 * revision are written under one new number.
 */
#include "approved_servant.hpp"

#include "json_reading.hpp"
#include "operations.hpp"
#include "scope.hpp"

namespace torvane {
namespace {

// An empty key means too few digits to compare. "+20 100 123 4567" and "0100 123 4567" both give
// 1001234567, so the country code and the leading zero make no difference here.
std::string phone_key(const std::string& phone) {
    std::string digits;
    for (char c : phone)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 7) return {};
    return digits.size() > 10 ? digits.substr(digits.size() - 10) : digits;
}

// A missing or non-string field reads as empty, which matches nobody.
std::string text_of(const Json& data, const char* key) {
    auto found = data.find(key);
    return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string approved_servant(Store& store, const std::string& church, const JoinRequest& request,
                             const std::string& account_id) {
    std::string phone = phone_key(request.phone);
    std::string name = support::trimmed(request.name);
    std::string by_name;
    for (const auto& record : store.live_records(church, "servants")) {
        Json data = read_stored_json(record.data);
        if (!data.is_object()) continue;
        if (!phone.empty() && phone_key(text_of(data, "phone")) == phone) return record.rid;
        if (by_name.empty() && !name.empty() && support::trimmed(text_of(data, "name")) == name)
            by_name = record.rid;
    }
    if (!by_name.empty()) return by_name;
    std::string id = "sv" + account_id;
    Json servant{{"id", id},       {"name", name},   {"phone", request.phone},
                 {"role", "خادم"}, {"familyId", ""}, {"classId", request.class_id}};
    std::int64_t rev = store.lock_revisions(church) + 1;
    StoredRecord record{"servants", id, rev, false, servant.dump(), std::string(shared_scope), ""};
    store.save_record(church, record);
    store.add_change(church, rev, "servants", id, std::string(shared_scope), "put", Store::Prior::none);
    store.set_revision(church, rev);
    return id;
}

} // namespace torvane
