/*
 * Collects moments during a run and works out means and percentiles only in print. A key's arrival
 * time passes through three lists, from arrived to handed to drawn, and becomes a latency once
 * frame reports a new picture; a key that stops short of that is in no figure. Sleeps are grouped
 * by their step, and the end of one sleep is the mark from which the next work time and period are
 * measured.
 */
#include "stats.h"

#include <algorithm>

namespace sdl {

namespace {

double Ms(host::RealTime d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// The nearest-rank percentile.
double Percentile(std::vector<double> v, std::size_t pct) {
    std::sort(v.begin(), v.end());
    // Rounds the rank up in whole numbers: 10 values at 95 give (950 + 99) / 100 = 10, the
    // largest. Ranks count from 1, and v must not be empty.
    const std::size_t rank = (v.size() * pct + 99) / 100;
    return v[std::max<std::size_t>(rank, 1) - 1];
}

double P99(const std::vector<double>& v) { return Percentile(v, 99); }

}  // namespace

void RunStats::frame(Time now, bool new_picture) {
    ++frames_;
    // A repeated picture counts as a frame but answers no key; the times in drawn_ stay for the
    // next new one.
    if (!new_picture) return;
    for (const auto& t : drawn_) latency_.push_back(Ms(now - t));
    drawn_.clear();
}

void RunStats::present_cost(Time cost) { present_costs_.push_back(Ms(cost)); }

void RunStats::key(Time now) { arrived_.push_back(now); }

void RunStats::keys_handed() {
    handed_.insert(handed_.end(), arrived_.begin(), arrived_.end());
    arrived_.clear();
}

void RunStats::picture_drawn() {
    drawn_.insert(drawn_.end(), handed_.begin(), handed_.end());
    handed_.clear();
}

void RunStats::sleep_begins(backend::Millis step, Time now) {
    if (awake_) work_[step].push_back(Ms(now - woke_));
}

void RunStats::sleep_ends(backend::Millis step, Time now) {
    if (awake_) periods_[step].push_back(Ms(now - woke_));
    woke_ = now;
    awake_ = true;
}

// The next sleep_ends then only sets woke_ afresh, so the wait enters neither periods_ nor work_.
void RunStats::key_wait() { awake_ = false; }

void RunStats::print(std::FILE* out) const {
    std::fprintf(out, "blixo stats: frames shown %ld\n", frames_);
    if (!present_costs_.empty())
        std::fprintf(out, "blixo stats: present of a new picture mean %.3f ms, p99 %.3f ms\n", Mean(present_costs_),
                     P99(present_costs_));
    // The ticks are the most frequent sleep: in a game, the delay.
    backend::Millis tick = 0;
    std::size_t most = 0;
    // Steps come in ascending order and only a larger count wins, so a tie goes to the shortest
    // step.
    for (const auto& [step, v] : periods_)
        if (v.size() > most) {
            most = v.size();
            tick = step;
        }
    if (most == 0) {
        std::fputs("blixo stats: ticks 0\n", out);
    } else {
        const auto& p = periods_.at(tick);
        std::fprintf(out, "blixo stats: ticks %zu of %llu ms, period mean %.3f ms, p99 %.3f ms\n", p.size(),
                     static_cast<unsigned long long>(tick), Mean(p), P99(p));
        const auto w = work_.find(tick);
        if (w != work_.end() && !w->second.empty())
            std::fprintf(out, "blixo stats: work between ticks mean %.3f ms, p99 %.3f ms\n", Mean(w->second),
                         P99(w->second));
    }
    if (latency_.empty()) {
        std::fputs("blixo stats: key to screen: no keys\n", out);
    } else {
        std::fprintf(out, "blixo stats: key to screen %zu keys, mean %.3f ms, p95 %.3f ms, p99 %.3f ms\n",
                     latency_.size(), Mean(latency_), Percentile(latency_, 95), P99(latency_));
    }
}

}  // namespace sdl
