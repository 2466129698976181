// Join requests: the applicant's side (classes, register, status) and the leader's (list, decide).
#include "approved_servant.hpp"
#include "crypto.hpp"
#include "json_reading.hpp"
#include "operations.hpp"

#include <algorithm>

namespace torvane {
using namespace support;

namespace {

struct ClassRecord {
    std::string id;
    std::string name;
    std::string stage;
};

// The id comes from the record's own row and not from its data. A record whose data is not an
// object is passed over, so one bad row does not hide the other classes.
std::vector<ClassRecord> classes_of(Store& store, const std::string& church) {
    std::vector<ClassRecord> out;
    for (const auto& record : store.live_records(church, "classes")) {
        Json data = read_stored_json(record.data);
        if (!data.is_object()) continue;
        out.push_back(ClassRecord{record.rid, text_member(data, "name"), text_member(data, "stage")});
    }
    return out;
}

// Brings phone numbers to one form for storing and comparing: "010-123 45" becomes "01012345". A
// phone without digits becomes empty.
std::string digits_of(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Request secrets are random, so a fast digest keeps them; requests made before that keep a PIN hash.
bool is_pin_hash(const std::string& stored) {
    // A hex digest has no "$" in it, so the first character is enough to tell the two kinds apart.
    return stored.starts_with("$");
}

} // namespace

// The service is found by its code alone, without a signed-in account, so the reply holds no more
// than an applicant needs to choose a class.
Reply op_classes(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    if (!input.ok()) return input.refusal();
    return with_coded_read(context, caller, code, [&](Store& store, const Church& church) {
        Json classes = Json::array();
        for (const auto& each : classes_of(store, church.id))
            classes.push_back(Json{{"id", each.id}, {"name", each.name}, {"stage", each.stage}});
        return Reply::success(Json{{"classes", classes}});
    });
}

// Works in two visits to the service with the slow PIN hash between them. The first visit checks
// and counts the request, the second checks again under the service's lock and inserts it, so the
// lock is not held while hashing.
Reply op_register(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    std::string name = trimmed(input.text("name"));
    std::string phone = trimmed(input.optional_text("phone"));
    std::string class_id = input.text("classId");
    std::string pin = input.text("pin");
    if (!input.ok()) return input.refusal();
    if (name.empty()) return Reply::refuse(ErrorCode::bad_request, "name must not be empty");
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");

    // The turn is taken before anything is counted, so a busy server refuses without using up one
    // of the address's requests.
    auto turn = context.hashing.enter(hash_callers(caller));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    // The reservation made against this limit is not withdrawn later, so it counts requests that
    // reached the hash, successful ones included.
    std::vector<Limit> limits{
        Limit{"register-address:" + caller.address, context.settings.register_per_address}};
    // Why a request cannot be taken; checked before the slow hash and again under the lock.
    auto refusal = [&](Store& store, const Church& church) {
        auto classes = classes_of(store, church.id);
        bool known_class = std::any_of(classes.begin(), classes.end(),
                                       [&](const ClassRecord& each) { return each.id == class_id; });
        if (!known_class) return ErrorCode::bad_class;
        // The phone is compared in the digits-only form in which it is inserted below, so
        // different spacing or dashes do not make a second request.
        if (store.pending_request_exists(church.id, digits_of(phone), name))
            return ErrorCode::already_pending;
        auto requests = store.requests_of(church.id);
        // Decided requests take no room. With a limit of 50, the request that finds 50 pending is
        // refused.
        auto pending = std::count_if(requests.begin(), requests.end(),
                                     [](const JoinRequest& each) { return each.status == "pending"; });
        if (pending >= context.settings.pending_per_service) {
            // The reply carries the same error as an exhausted address limit, so this name is what
            // tells the two apart for whoever reads `refused_by`.
            caller.refused_by->push_back("pending-service");
            return ErrorCode::too_many_tries;
        }
        return ErrorCode::none;
    };
    // The order matters: the limit is asked first, then the reasons for refusal, and the attempt
    // is reserved last. A wrong class or a duplicate request therefore does not use up the
    // address's limit.
    Reply checked = with_coded_service(context, caller, code, [&](Store& store, const Church& church) {
        if (any_exhausted(store, limits, window_of(context, caller)))
            return Reply::refuse(ErrorCode::too_many_tries);
        if (ErrorCode error = refusal(store, church); error != ErrorCode::none) return Reply::refuse(error);
        reserve_failure(store, limits, window_of(context, caller));
        return Reply::success(Json::object());
    });
    if (checked.error != ErrorCode::none) return checked;

    // Hashing runs through the turn taken above, which bounds this work across callers.
    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    std::string secret = new_token();
    return with_coded_service(context, caller, code, [&](Store& store, const Church& church) {
        // Two processes must not both find no pending request for the same phone.
        store.lock_service(church.id);
        // Another request may have been inserted while the PIN was being hashed, so the first
        // check no longer proves anything. The lock must come before this one.
        if (ErrorCode error = refusal(store, church); error != ErrorCode::none) return Reply::refuse(error);
        // Only the digest of the secret is stored. The plain secret leaves in this reply and
        // cannot be read back later, so the applicant has to keep it to ask for the status.
        JoinRequest request{new_id("rq"), church.id,          name,      digits_of(phone), class_id,
                            pin_hash,     sha256_hex(secret), "pending", context.clock()};
        store.insert_request(request);
        return Reply::success(
            Json{{"requestId", request.id}, {"reqToken", secret}, {"church", church_json(church)}});
    });
}

// Lets an applicant follow a request with its id and secret. The try is counted and the request
// fetched in one gate, the secret is compared outside it, and a match gives the count back.
Reply op_register_status(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string request_id = input.text("requestId");
    std::string secret = input.text("reqToken");
    if (!input.ok()) return input.refusal();
    auto lease = context.pool.acquire();
    Store store(*lease);
    // A wrong secret counts as a look-up that missed; the count is taken first and given back
    // when the secret is right.
    struct Gate {
        // What the gate hands out: an error when the limit is used up, otherwise the request, if
        // the id exists, and the reserved attempts to withdraw on success.
        ErrorCode error = ErrorCode::none;
        std::optional<JoinRequest> request;
        std::vector<std::string> reservation;
    };
    Gate gate = counting_gate(context, store, [&](Store& store) {
        auto reservation = reserve_try(store, lookup_limits(context, caller), window_of(context, caller));
        if (!reservation) return Gate{ErrorCode::too_many_tries, {}, {}};
        return Gate{ErrorCode::none, store.request_by_id(request_id), *reservation};
    });
    if (gate.error != ErrorCode::none) return Reply::refuse(gate.error);
    bool matches = false;
    // An unknown id leaves `matches` false and ends in the same answer as a wrong secret, so the
    // reply does not reveal which ids exist.
    if (gate.request && !is_pin_hash(gate.request->secret_hash)) {
        matches = same_digest(gate.request->secret_hash, sha256_hex(secret));
    } else if (gate.request) {
        // Only requests with the older PIN hash need a hashing turn; the digest comparison above
        // is cheap enough to do at once.
        auto turn = context.hashing.enter(hash_callers(caller));
        if (!turn) return Reply::refuse(ErrorCode::busy);
        matches = turn->run([&] { return pin_matches(gate.request->secret_hash, secret); });
    }
    if (!matches) return Reply::refuse(ErrorCode::request_not_found);
    try {
        in_transaction(*lease, TransactionKind::write, [&] { withdraw_failure(store, gate.reservation); });
    } catch (const DatabaseError& error) {
        // Then the right secret counts as one failure; the status is still answered.
        if (!error.storage_full) throw;
    }
    // A match is possible only when the request was found, so reading through the optional is
    // sound here.
    return Reply::success(Json{{"status", gate.request->status}});
}

// Returns requests of every status with their class names filled in, and counts the pending ones
// apart so that a client need not.
Reply op_requests_list(Context& context, const Caller&, const Json& body) {
    return with_caller(context, body, Needs::leader, [&](Store& store, const Account& account) {
        std::map<std::string, ClassRecord> classes;
        // The classes are read once and indexed by id, which spares a search through them for each
        // request.
        for (auto& each : classes_of(store, account.church))
            classes[each.id] = each;
        Json requests = Json::array();
        std::int64_t pending = 0;
        for (const auto& request : store.requests_of(account.church)) {
            if (request.status == "pending") ++pending;
            // A request whose class has since been removed gets an empty entry here, so it is
            // still listed, with an empty class name and stage.
            const ClassRecord& cls = classes[request.class_id];
            requests.push_back(Json{{"id", request.id},
                                    {"name", request.name},
                                    {"phone", request.phone},
                                    {"classId", request.class_id},
                                    {"className", cls.name},
                                    {"stage", cls.stage},
                                    {"status", request.status},
                                    {"created", request.created}});
        }
        return Reply::success(Json{{"requests", requests}, {"pending", pending}});
    });
}

// Turns a pending request into an account, or marks it rejected. The status check and the writes
// share one callback under the service's turn, and devices are told only after that callback has
// finished without an error.
Reply op_requests_decide(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::string request_id = input.text("requestId");
    bool approve = input.boolean("approve");
    auto lease = context.pool.acquire();
    Store store(*lease);
    // The servant record an approval makes reaches devices waiting for news.
    ChangeNote note;
    // The store writes into this local note while the decision runs, so it is detached again
    // before the note is announced.
    store.note_changes_in(&note);
    // Decisions of one request through two processes take turns, so only one can approve it.
    Reply reply = as_leader_in_service(context, store, body, [&](const Account& leader) {
        const Account* caller = &leader;
        note.church = caller->church;
        // Malformed input is refused only here, after the caller has been accepted as a leader.
        if (!input.ok()) return input.refusal();
        auto request = store.request_by_id(request_id);
        // A request of another service gets the same answer as one that does not exist.
        if (!request || request->church != caller->church) return Reply::refuse(ErrorCode::request_not_found);
        // The second of two leaders deciding one request stops here, because the first has already
        // changed the status.
        if (request->status != "pending") return Reply::refuse(ErrorCode::already_decided);
        std::int64_t now = context.clock();
        if (!approve) {
            store.set_request_status(request->id, "rejected", now);
            return Reply::success(Json{{"status", "rejected"}});
        }
        Account account;
        account.id = new_id("a");
        account.church = caller->church;
        account.name = request->name;
        account.role = "servant";
        account.classes = {request->class_id};
        // The hash made at registration moves over as it is, so the new account opens with the PIN
        // the applicant chose and no hashing is needed here.
        account.pin_hash = request->pin_hash;
        // The account's id must exist by now, since the servant record is made with it; the
        // account in turn needs the servant's id before it is inserted.
        account.servant_id = approved_servant(store, caller->church, *request, account.id);
        store.insert_account(account, now);
        store.set_request_status(request->id, "approved", now);
        return Reply::success(Json{{"status", "approved"}, {"account", account_json(account)}});
    });
    store.note_changes_in(nullptr);
    // A refused decision announces nothing, and a server without live listeners skips this step.
    if (context.live && reply.error == ErrorCode::none) context.live->announce(note);
    return reply;
}

} // namespace torvane
