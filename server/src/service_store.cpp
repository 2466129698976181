#include "service_store.hpp"

#include "crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace torvane {
namespace {

// The number in a receipt text: the digits after the first "R-", as the devices read it.
std::int64_t receipt_number(const std::string& text) {
    auto at = text.find("R-");
    if (at == std::string::npos) return 0;
    std::int64_t number = 0;
    int digits = 0;
    for (std::size_t i = at + 2; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 15; ++i) {
        number = number * 10 + (text[i] - '0');
        ++digits;
    }
    return number;
}

std::int64_t highest_stored_receipt(Store& store, const std::string& church) {
    std::int64_t top = 0;
    for (const auto& record : store.live_records(church, "donations")) {
        auto data = nlohmann::json::parse(record.data, nullptr, false);
        if (!data.is_object()) continue;
        auto no = data.find("no");
        if (no != data.end() && no->is_string()) top = std::max(top, receipt_number(no->get<std::string>()));
    }
    return top;
}

constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

} // namespace

ReceiptBlock take_receipt_block(Store& store, const std::string& church, std::int64_t above,
                                std::int64_t count) {
    auto& db = store.connection();
    auto rows = db.query("SELECT receipt_next FROM churches WHERE id = ?", {church});
    std::int64_t next = rows.empty() ? 0 : rows.front().integer(0);
    // The first block starts above what the devices numbered before blocks existed.
    if (next == 0) next = highest_stored_receipt(store, church) + 1;
    next = std::max({next, above, std::int64_t(1)});
    count = std::clamp<std::int64_t>(count, 1, receipt_block_most);
    db.query("UPDATE churches SET receipt_next = ? WHERE id = ?", {next + count, church});
    return ReceiptBlock{next, count};
}

std::optional<ServiceDetails> service_details(Store& store, const std::string& church) {
    auto rows = store.connection().query("SELECT details, details_rev FROM churches WHERE id = ?", {church});
    if (rows.empty() || rows.front().text(0).empty()) return std::nullopt;
    return ServiceDetails{rows.front().text(0), rows.front().integer(1)};
}

void save_service_details(Store& store, const std::string& church, const ServiceDetails& details,
                          const std::string& name) {
    store.connection().query("UPDATE churches SET details = ?, details_rev = ? WHERE id = ?",
                             {details.text, details.rev, church});
    if (!name.empty()) store.connection().query("UPDATE churches SET name = ? WHERE id = ?", {name, church});
}

std::optional<Creation> claim_creation_key(Store& store, const std::string& digest, std::int64_t now) {
    auto& db = store.connection();
    db.query("DELETE FROM creation_keys WHERE created < ?", {now - day_ms});
    // A second request with the key waits here until the first one's transaction ends.
    auto claimed =
        db.query("INSERT INTO creation_keys (digest, church, account, created) VALUES (?, '', '', ?) "
                 "ON CONFLICT (digest) DO NOTHING RETURNING digest",
                 {digest, now});
    if (!claimed.empty()) return std::nullopt;
    auto rows = db.query("SELECT church, account FROM creation_keys WHERE digest = ?", {digest});
    if (rows.empty()) return std::nullopt;
    return Creation{rows.front().text(0), rows.front().text(1)};
}

std::string issue_device_key(Store& store, const std::string& account, const std::string& device,
                             std::int64_t now) {
    std::string key = new_token();
    store.connection().query("INSERT INTO device_keys (digest, account, created, device) VALUES (?, ?, ?, ?)",
                             {sha256_hex(key), account, now, device});
    return key;
}

void bind_token_device(Store& store, const std::string& token, const std::string& device) {
    if (device.empty()) return;
    store.connection().query("UPDATE tokens SET device = ? WHERE digest = ?", {device, sha256_hex(token)});
}

void revoke_device(Store& store, const std::string& church, const std::string& account,
                   const std::string& device) {
    auto& db = store.connection();
    db.query("UPDATE tokens SET ended = ? WHERE account = ? AND device = ? AND ended = ''",
             {std::string(ended_by_revoke), account, device});
    db.query("DELETE FROM device_keys WHERE account = ? AND device = ?", {account, device});
    db.query("DELETE FROM devices WHERE church = ? AND account = ? AND device_id = ?",
             {church, account, device});
}

std::string proven_device(Store& store, const std::string& account, const std::string& key) {
    if (key.empty()) return {};
    std::string digest = sha256_hex(key);
    auto rows = store.connection().query("SELECT account FROM device_keys WHERE digest = ?", {digest});
    if (rows.empty() || rows.front().text(0) != account) return {};
    return digest;
}

void record_creation(Store& store, const std::string& digest, const Creation& creation) {
    store.connection().query("UPDATE creation_keys SET church = ?, account = ? WHERE digest = ?",
                             {creation.church, creation.account, digest});
}

} // namespace torvane
