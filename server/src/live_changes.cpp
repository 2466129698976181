/*
 * Parks callbacks per service and runs them when newer news arrives. A note goes through the relay
 * if one is set, otherwise straight to delivery, which records the news and takes the matching
 * waits under one lock. A new wait checks those records under the same lock, so it either sees the
 * news or is parked in time to be found. Each Waiter unregisters through its LiveChanges when
 * destroyed, so it must not outlive it.
 */
#include "live_changes.hpp"

#include <algorithm>

namespace torvane {

void LiveChanges::announce(const ChangeNote& note) {
    if (note.empty()) return;
    if (relay_) return relay_(note);
    deliver(note);
}

bool LiveChanges::concerns(const ChangeNote& note, const Entry& entry) {
    // A wait at revision 7 ignores a note of revision 7 and goes on to the scope test for one of
    // 8.
    if (note.rev <= entry.rev) return false;
    if (note.scopes.empty() || entry.scope.everything) return true;
    return std::any_of(note.scopes.begin(), note.scopes.end(),
                       [&](const std::string& key) { return entry.scope.sees(key); });
}

void LiveChanges::take_woken(const ChangeNote& note, Entries& entries, std::vector<Wake>& woken) {
    for (auto entry = entries.begin(); entry != entries.end();) {
        if (!concerns(note, entry->second)) {
            ++entry;
            continue;
        }
        // Moved out before the erase, which destroys the entry.
        woken.push_back(std::move(entry->second.wake));
        entry = entries.erase(entry);
        --waiting_;
    }
}

void LiveChanges::deliver(const ChangeNote& note) {
    std::vector<Wake> woken;
    {
        std::lock_guard lock(mutex_);
        if (note.rev != ChangeNote::unknown_rev) {
            std::int64_t& rev = latest_[note.church];
            // Notes may come out of order: 9 followed by 8 leaves 9.
            rev = std::max(rev, note.rev);
        } else {
            // Without a revision there is nothing to compare, so later waits detect this news by
            // the changed count, whichever service it named.
            ++looks_;
        }
        // A change looks at the waits of its own service only; news that names none, at every one.
        for (auto service = note.church.empty() ? services_.begin() : services_.find(note.church);
             service != services_.end();) {
            take_woken(note, service->second, woken);
            service = service->second.empty() ? services_.erase(service) : std::next(service);
            if (!note.church.empty()) break;
        }
    }
    // Called after the lock is released: a wake that destroys its Waiter enters forget, which
    // takes the same mutex.
    for (auto& wake : woken)
        wake();
}

std::optional<LiveChanges::Waiter> LiveChanges::wait(const LiveWait& wait, Wake wake) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        auto latest = latest_.find(wait.church);
        bool news = ended_ || looks_ != wait.looks || (latest != latest_.end() && latest->second > wait.rev);
        if (!news) {
            Entries& entries = services_[wait.church];
            if (entries.size() >= waits_per_service_) {
                // With a limit of 0 the look-up above has just created an empty map, which must
                // not stay behind.
                if (entries.empty()) services_.erase(wait.church);
                return std::nullopt;
            }
            entries.emplace(id, Entry{wait.rev, wait.scope, std::move(wake)});
            ++waiting_;
            return std::optional<Waiter>(std::in_place, *this, wait.church, id);
        }
    }
    // Runs before the caller holds its Waiter; the id was never stored, so forgetting it later
    // removes nothing.
    wake();
    return std::optional<Waiter>(std::in_place, *this, wait.church, id);
}

void LiveChanges::end_waits() {
    std::vector<Wake> woken;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        for (auto& [church, entries] : services_)
            for (auto& [id, entry] : entries)
                woken.push_back(std::move(entry.wake));
        services_.clear();
        waiting_ = 0;
    }
    for (auto& wake : woken)
        wake();
}

bool LiveChanges::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::uint64_t LiveChanges::looks() {
    std::lock_guard lock(mutex_);
    return looks_;
}

std::size_t LiveChanges::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void LiveChanges::forget(const std::string& church, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto service = services_.find(church);
    if (service == services_.end()) return;
    // Erasing gives 0 when the wake was already taken, so the total is not lowered twice.
    waiting_ -= service->second.erase(id);
    if (service->second.empty()) services_.erase(service);
}

} // namespace torvane
