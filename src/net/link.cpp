/*
 * Hands what the network receives to the game's thread. Each writer changes the state under the
 * mutex, raises news_ and notifies after unlocking; wait sleeps on that flag and take empties the
 * queues and lowers it. Events and hints pile up until taken, while the other values are
 * overwritten or kept by their own rule.
 */
#include "link.h"

#include <algorithm>

namespace net {

void Inbox::start(backend::Millis delay, backend::Millis game_delay, backend::Millis ahead) {
    {
        const std::lock_guard lock(mu_);
        delay_ = delay;
        game_delay_ = game_delay;
        ahead_ = ahead;
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::add(std::vector<Stamped> events, backend::Millis final) {
    {
        const std::lock_guard lock(mu_);
        events_.insert(events_.end(), events.begin(), events.end());
        // Never goes back: with 500 held, a final of 480 changes nothing.
        final_ = std::max(final_, final);
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::hint(const std::vector<Hinted>& hints) {
    {
        const std::lock_guard lock(mu_);
        // Deliberate: a game's thread that takes nothing for long loses
        // those it has not taken; they only ever feed a prediction.
        constexpr std::size_t kMost = 4096;
        // With 4000 held and 100 new, the 4000 go and the 100 stay.
        if (hints_.size() + hints.size() > kMost) hints_.clear();
        hints_.insert(hints_.end(), hints.begin(), hints.end());
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::finish(End end, std::string why, backend::Millis at) {
    {
        const std::lock_guard lock(mu_);
        if (end_ != End::None) return;  // the first reason stands
        end_ = end;
        why_ = std::move(why);
        end_at_ = at;
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::roster(const Roster& r) {
    {
        const std::lock_guard lock(mu_);
        roster_ = r;
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::away(backend::Millis at) {
    {
        const std::lock_guard lock(mu_);
        // A count, so that two calls between takes still show.
        ++aways_;
        away_at_ = at;
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::wake() {
    {
        const std::lock_guard lock(mu_);
        news_ = true;
    }
    cv_.notify_all();
}

void Inbox::take(Taken& out) {
    const std::lock_guard lock(mu_);
    // Appended, so events the caller has not used yet stay in front.
    out.events.insert(out.events.end(), events_.begin(), events_.end());
    events_.clear();
    out.hints.insert(out.hints.end(), hints_.begin(), hints_.end());
    hints_.clear();
    out.final = final_;
    out.delay = delay_;
    out.game_delay = game_delay_;
    out.ahead = ahead_;
    out.end = end_;
    out.why = why_;
    out.end_at = end_at_;
    out.roster = roster_;
    out.aways = aways_;
    out.away_at = away_at_;
    news_ = false;
}

void Inbox::wait(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    // News from before the call returns at once. Only take clears the flag, so waiting again
    // without it does not sleep.
    cv_.wait_for(lock, most, [this] { return news_; });
}

}  // namespace net
