#include "live_changes.hpp"

#include <algorithm>
#include <vector>

namespace torvane {

void LiveChanges::announce(const ChangeNote& note) {
    if (note.empty()) return;
    if (relay_) return relay_(note);
    deliver(note);
}

bool LiveChanges::concerns(const ChangeNote& note, const Entry& entry) {
    if (!note.church.empty() && note.church != entry.church) return false;
    if (note.rev <= entry.rev) return false;
    if (note.scopes.empty() || entry.scope.everything) return true;
    return std::any_of(note.scopes.begin(), note.scopes.end(),
                       [&](const std::string& key) { return entry.scope.sees(key); });
}

void LiveChanges::deliver(const ChangeNote& note) {
    std::vector<Wake> woken;
    {
        std::lock_guard lock(mutex_);
        if (note.rev != ChangeNote::unknown_rev) {
            std::int64_t& rev = latest_[note.church];
            rev = std::max(rev, note.rev);
        }
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            if (!concerns(note, entry->second)) {
                ++entry;
                continue;
            }
            woken.push_back(std::move(entry->second.wake));
            entry = entries_.erase(entry);
        }
    }
    for (auto& wake : woken)
        wake();
}

LiveChanges::Waiter LiveChanges::wait(const LiveWait& wait, Wake wake) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        auto latest = latest_.find(wait.church);
        bool news = ended_ || (latest != latest_.end() && latest->second > wait.rev);
        if (!news) {
            entries_.emplace(id, Entry{wait.church, wait.rev, wait.scope, std::move(wake)});
            return Waiter(*this, id);
        }
    }
    wake();
    return Waiter(*this, id);
}

void LiveChanges::end_waits() {
    std::vector<Wake> woken;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        for (auto& [id, entry] : entries_)
            woken.push_back(std::move(entry.wake));
        entries_.clear();
    }
    for (auto& wake : woken)
        wake();
}

bool LiveChanges::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::size_t LiveChanges::waiting() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void LiveChanges::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

} // namespace torvane
