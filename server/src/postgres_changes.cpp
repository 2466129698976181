/*
 * Passes change notes between processes through PostgreSQL's NOTIFY, as small JSON texts. announce
 * sends on sender_, guarded by sending_, while a thread running listen has a session of its own
 * and hands what arrives to live_. A session that fails is closed and replaced. An unreadable note
 * or a gap in listening becomes ChangeNote::anything().
 */
#include "postgres_changes.hpp"

#include "errors.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <iostream>

namespace torvane {
namespace {

// listen spells this name out again in its LISTEN statement; the two must stay equal.
constexpr const char* channel = "torvane_changes";
// NOTIFY takes payloads under 8000 bytes; a longer list of scopes becomes "every account".
constexpr std::size_t most_payload = 7000;

// libpq hands back an object even for a failed attempt, so it is finished here. The caller owns
// the open session it gets, or gets null.
PGconn* connect(const std::string& conninfo) {
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) == CONNECTION_OK) return connection;
    PQfinish(connection);
    return nullptr;
}

bool run(PGconn* connection, const char* sql) {
    PGresult* result = PQexec(connection, sql);
    bool fine = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return fine;
}

} // namespace

std::string note_payload(const ChangeNote& note) {
    Json body{{"c", note.church}, {"r", note.rev}, {"s", note.scopes}};
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() <= most_payload) return text;
    return Json{{"c", note.church}, {"r", note.rev}, {"s", Json::array()}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

ChangeNote note_from_payload(const std::string& payload) {
    Json body = Json::parse(payload, nullptr, false);
    // Parsing with exceptions off gives a discarded value for broken text, which is no object and
    // so ends here too.
    if (!body.is_object() || !body.contains("c") || !body["c"].is_string() || !body.contains("r") ||
        !body["r"].is_number_integer())
        return ChangeNote::anything();
    ChangeNote note{body["c"].get<std::string>(), body["r"].get<std::int64_t>(), {}};
    if (body.contains("s") && body["s"].is_array())
        for (const auto& scope : body["s"])
            if (scope.is_string()) note.scopes.insert(scope.get<std::string>());
    return note;
}

PostgresChanges::PostgresChanges(std::string conninfo, LiveChanges& live)
    : conninfo_(std::move(conninfo)), live_(live) {
    listener_ = std::thread([this] { listen(); });
    // Serving starts once changes can be heard.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is bounded: after ten seconds construction finishes anyway, and the thread keeps
    // trying.
    while (!listening_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PostgresChanges::~PostgresChanges() {
    // Must precede the join, or the thread would never leave its loop. live_ has to outlive that
    // join.
    stopping_ = true;
    listener_.join();
    if (sender_) PQfinish(sender_);
}

void PostgresChanges::announce(const ChangeNote& note) {
    std::string payload = note_payload(note);
    std::lock_guard lock(sending_);
    // A session lost since the last announcement is opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!sender_) sender_ = connect(conninfo_);
        if (sender_ && notify(payload)) return;
        if (sender_) PQfinish(sender_);
        sender_ = nullptr;
    }
    // Waiting devices then hear of the change when their wait ends.
    // One write, so the line is never cut by another request's.
    std::cerr << std::string("cannot announce a change to the other server processes\n") << std::flush;
}

// Needs sending_ held and sender_ open. The payload travels as a parameter, so its quotes need no
// escaping.
bool PostgresChanges::notify(const std::string& payload) {
    const char* values[] = {channel, payload.c_str()};
    PGresult* result =
        PQexecParams(sender_, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
    bool fine = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return fine;
}

void PostgresChanges::listen() {
    PGconn* connection = nullptr;
    bool lost = false;
    while (!stopping_) {
        if (!connection) {
            connection = connect(conninfo_);
            // Subscribing comes before the deliver below, so no gap is left between what that
            // covers and what this session hears.
            if (!connection || !run(connection, "LISTEN torvane_changes")) {
                if (connection) PQfinish(connection);
                connection = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                continue;
            }
            // Whatever was announced while no session listened is unknown: every waiter looks again.
            if (lost) live_.deliver(ChangeNote::anything());
            listening_ = true;
        }
        pollfd watched{PQsocket(connection), POLLIN, 0};
        // The 250 ms limit lets the loop check stopping_ while nothing arrives.
        if (poll(&watched, 1, 250) < 0) continue;
        if (!PQconsumeInput(connection)) {
            PQfinish(connection);
            connection = nullptr;
            // Never cleared, so each later reconnection wakes the waiters, while the very first
            // connection does not.
            lost = true;
            continue;
        }
        while (PGnotify* notice = PQnotifies(connection)) {
            ChangeNote note = note_from_payload(notice->extra ? notice->extra : "");
            // The note holds its own copies by now, so the notice can be freed before delivery.
            PQfreemem(notice);
            live_.deliver(note);
        }
    }
    if (connection) PQfinish(connection);
}

} // namespace torvane
