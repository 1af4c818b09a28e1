// A fake machine's keyboard: its keys, each taken once its time has come by
// the fake's own clock.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "lockstep.h"

class KeyQueue {
public:
    explicit KeyQueue(std::vector<net::Stamped> keys) : keys_(std::move(keys)) {}
    // The next key, if it is due by `now`.
    bool take(backend::Millis now, backend::Event& ev) {
        if (next_ == keys_.size() || keys_[next_].at > now) return false;
        ev = keys_[next_++].ev;
        return true;
    }
    // When the next key comes, if one does.
    std::optional<backend::Millis> due() const {
        return next_ < keys_.size() ? std::optional(keys_[next_].at) : std::nullopt;
    }

private:
    std::vector<net::Stamped> keys_;
    std::size_t next_ = 0;
};
