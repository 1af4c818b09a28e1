// The host's door: the connections that are not yet a machine of the run
// (a page being asked for, a WebSocket that has not said Hello). They are
// bounded in all and per address, so that a crowd of idle or trickling ones
// cannot keep a real joiner out: when there is no room, the oldest idle one
// of the crowded address (or of all) makes way. Plain code; the transport
// closes what it is told to.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace net {

class Door {
public:
    using Ticket = std::uint64_t;

    struct Limits {
        int in_all = 32;
        int per_address = 8;
    };

    explicit Door(Limits limits) : limits_(limits) {}

    // A new connection from the address `key`: its ticket, or nullopt when
    // every connection it would push out is busy (it is closed then). Each
    // ticket it pushes out is handed to `evict`, for the caller to close.
    template <class Evict>
    std::optional<Ticket> arrive(const std::string& key, Evict&& evict) {
        while (Count(key) >= limits_.per_address || static_cast<int>(open_.size()) >= limits_.in_all) {
            const bool crowded = Count(key) >= limits_.per_address;
            const auto oldest = Oldest(crowded ? &key : nullptr);
            if (!oldest) return std::nullopt;
            Leave(*oldest);
            evict(*oldest);
        }
        const Ticket t = ++last_;
        open_[t] = Entry{key, false};
        ++per_key_[key];
        return t;
    }
    // Busy (sending a page): not pushed out, but still counted.
    void busy(Ticket t, bool busy) {
        if (auto it = open_.find(t); it != open_.end()) it->second.busy = busy;
    }
    // In the run, or closed: no longer at the door.
    void leave(Ticket t) { Leave(t); }
    int count() const { return static_cast<int>(open_.size()); }
    int count(const std::string& key) const { return Count(key); }

private:
    struct Entry {
        std::string key;
        bool busy = false;
    };

    void Leave(Ticket t) {
        const auto it = open_.find(t);
        if (it == open_.end()) return;
        if (--per_key_[it->second.key] == 0) per_key_.erase(it->second.key);
        open_.erase(it);
    }
    int Count(const std::string& key) const {
        const auto it = per_key_.find(key);
        return it == per_key_.end() ? 0 : it->second;
    }
    // Tickets grow with time, so the first idle one is the oldest.
    std::optional<Ticket> Oldest(const std::string* key) const {
        for (const auto& [t, e] : open_) {
            if (!e.busy && (key == nullptr || e.key == *key)) return t;
        }
        return std::nullopt;
    }

    Limits limits_;
    std::map<Ticket, Entry> open_;
    std::map<std::string, int> per_key_;
    Ticket last_ = 0;
};

// Requests from each address: a burst, then so many a second. The table is
// bounded; an address whose bucket is full again is as good as new and is
// forgotten first, then the one that has most left.
class Rate {
public:
    using Clock = std::chrono::steady_clock;

    Rate(double per_second, double burst, std::size_t max_addresses)
        : per_second_(per_second), burst_(burst), max_(max_addresses) {}

    // True when `key` may make one more request now (it is counted).
    bool take(const std::string& key, Clock::time_point now) {
        auto it = buckets_.find(key);
        if (it == buckets_.end()) {
            if (buckets_.size() >= max_) MakeRoom(now);
            it = buckets_.emplace(key, Bucket{burst_, now}).first;
        }
        Bucket& b = it->second;
        Refill(b, now);
        if (b.left < 1) return false;
        b.left -= 1;
        return true;
    }
    std::size_t size() const { return buckets_.size(); }

private:
    struct Bucket {
        double left;
        Clock::time_point at;
    };
    void Refill(Bucket& b, Clock::time_point now) const {
        const double seconds = std::chrono::duration<double>(now - b.at).count();
        if (seconds > 0) {
            b.left = std::min(burst_, b.left + seconds * per_second_);
            b.at = now;
        }
    }
    void MakeRoom(Clock::time_point now) {
        for (auto& [k, b] : buckets_) Refill(b, now);
        std::erase_if(buckets_, [this](const auto& e) { return e.second.left >= burst_; });
        if (buckets_.size() < max_) return;
        buckets_.erase(std::max_element(buckets_.begin(), buckets_.end(),
                                        [](const auto& a, const auto& b) { return a.second.left < b.second.left; }));
    }

    double per_second_;
    double burst_;
    std::size_t max_;
    std::map<std::string, Bucket> buckets_;
};

}  // namespace net
