// A joining machine's reading of the host: the answer to its Hello, and the
// stream it passes on to the game only when final and only as the rules allow.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "from_host.h"

namespace {

using net::Message;
using net::Type;

// What `at` means depends on the type: the final time in a Final, the time to echo in a Ping, the
// time to catch up to in a Welcome, the moment of the split in a Desync.
Message Of(Type type, backend::Millis at = 0) {
    Message m;
    m.type = type;
    m.at = at;
    return m;
}

Message Events(std::vector<net::Stamped> events) {
    Message m = Of(Type::Events);
    m.events = std::move(events);
    return m;
}

// One message carrying both: `at` holds the final time, and with_final tells the reader to use it.
Message WithFinal(std::vector<net::Stamped> events, backend::Millis final) {
    Message m = Events(std::move(events));
    m.with_final = true;
    m.at = final;
    return m;
}

// The tests compare the times of events, not their codes.
net::Stamped Down(backend::Millis at, std::uint8_t code) { return {at, backend::key_down(code, 'x')}; }

// Welcomed gives an empty text when the machine is let in, and otherwise the reason to show. On
// success the seat, seed, parameters and catch-up time land in `joined`.
TEST(FromHost, TheAnswerToTheHelloLetsInOrSaysWhyNot) {
    Message welcome = Of(Type::Welcome, 1234);
    welcome.seat = 2;
    welcome.seed = 77;
    welcome.params = {"25"};
    welcome.late = true;
    net::Joined joined;
    EXPECT_EQ(net::Welcomed(welcome, false, joined), "");
    EXPECT_EQ(joined.seat, 2);
    EXPECT_EQ(joined.seed, 77u);
    EXPECT_EQ(joined.params, std::vector<std::string>{"25"});
    EXPECT_TRUE(joined.late);
    EXPECT_EQ(joined.catch_up_to, 1234u);

    Message watcher = welcome;
    // Seat 0 means no seat, which is right for a watcher and wrong for a player, so the same two
    // welcomes are tried both ways below.
    watcher.seat = 0;
    Message refused = Of(Type::Refuse);
    refused.refusal = net::Refusal::WrongCode;
    Message other_refused = refused;
    // It still carries WrongCode, yet the text expected is the one about versions: a differing
    // version outweighs the reason given.
    other_refused.version = net::kVersion + 1;
    Message other_welcome = welcome;
    other_welcome.version = net::kVersion + 1;
    const struct {
        const char* what;
        Message answer;
        bool watch;
        std::string said;
    } cases[] = {
        {"a watcher's welcome", watcher, true, ""},
        {"a seat given to a watcher", welcome, true, "the host gave no seat"},
        {"no seat given to a player", watcher, false, "the host gave no seat"},
        {"a wrong code", refused, false, "the join code is wrong"},
        {"a refusal of another version", other_refused, false, "the host runs another version of the game"},
        {"a welcome of another version", other_welcome, false, "the host runs another version of the game"},
        {"anything else first", Of(Type::Final, 5), false, "the host answered with something unexpected"},
    };
    for (const auto& c : cases) {
        net::Joined j;
        EXPECT_EQ(net::Welcomed(c.answer, c.watch, j), c.said) << c.what;
    }
}

// One reader and one inbox serve all the steps, so their times must keep rising: final at 20, then
// at 26, then the Quit at 30. A step added here has to fit in that order.
TEST(FromHost, TheStreamReachesTheInboxWhenFinal) {
    net::FromHost from;
    net::Inbox inbox;
    std::optional<Message> reply;
    Message start = Of(Type::Start);
    start.delay = 40;
    start.game_delay = 1;
    ASSERT_TRUE(from.Take(start, inbox, reply));
    ASSERT_TRUE(from.Take(Events({Down(10, 30), Down(20, 31)}), inbox, reply));
    net::Inbox::Taken taken;
    inbox.take(taken);
    EXPECT_EQ(taken.delay, 40u);
    EXPECT_EQ(taken.game_delay, 1u);
    // The delays of the Start come through at once, but the two events are held back, and
    // progress() stays false until a final time arrives.
    EXPECT_TRUE(taken.events.empty()) << "not final yet";
    EXPECT_FALSE(from.progress());

    // A final time includes its own moment, so 20 releases the event at 20 as well as the one at
    // 10.
    ASSERT_TRUE(from.Take(Of(Type::Final, 20), inbox, reply));
    EXPECT_FALSE(reply);
    inbox.take(taken);
    ASSERT_EQ(taken.events.size(), 2u);
    EXPECT_EQ(taken.events[1].at, 20u);
    EXPECT_EQ(taken.final, 20u);
    EXPECT_TRUE(from.progress());

    // Events with the final time after them go on at once, as with a Final.
    Message with_final = Events({Down(25, 30), Down(25, 31)});
    with_final.with_final = true;
    with_final.at = 26;
    ASSERT_TRUE(from.Take(with_final, inbox, reply));
    // A fresh Taken, so the count below cannot include events from the earlier take.
    net::Inbox::Taken more;
    inbox.take(more);
    ASSERT_EQ(more.events.size(), 2u);
    EXPECT_EQ(more.events[0].at, 25u);
    EXPECT_EQ(more.final, 26u);

    // A ping is answered with its own time.
    ASSERT_TRUE(from.Take(Of(Type::Ping, 987), inbox, reply));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, Type::Pong);
    EXPECT_EQ(reply->at, 987u);

    // The host's Quit: what closes after it is the end, not a loss.
    EXPECT_FALSE(from.ended());
    // The Quit at 30 lies beyond the final time of 26, so ended() turns true when the event
    // arrives, without waiting for it to become final.
    ASSERT_TRUE(from.Take(Events({{30, backend::quit_event()}}), inbox, reply));
    EXPECT_TRUE(from.ended());

    // A Desync is a proper message, so Take accepts it. The inbox carries the end and its time on
    // to the game.
    ASSERT_TRUE(from.Take(Of(Type::Desync, 500), inbox, reply));
    inbox.take(taken);
    EXPECT_EQ(taken.end, net::End::Desync);
    EXPECT_EQ(taken.end_at, 500u);
}

// In each case `fine` must be accepted and `bad` refused right after it. Final times are
// inclusive: after a Final of 50 an event at 50 comes too late. A final time also may not lie
// before an event already sent, so 59 is refused after an event at 60.
TEST(FromHost, AHostThatBreaksTheRulesIsToldApart) {
    const struct {
        const char* what;
        std::vector<Message> fine;
        Message bad;
    } cases[] = {
        {"times going back in a batch", {}, Events({Down(20, 30), Down(10, 30)})},
        {"times going back across batches", {Events({Down(20, 30)})}, Events({Down(10, 30)})},
        {"an event inside what was final", {Events({Down(20, 30)}), Of(Type::Final, 50)}, Events({Down(50, 31)})},
        {"the final time going back", {Of(Type::Final, 50)}, Of(Type::Final, 49)},
        {"a final time before events sent", {Events({Down(60, 30)})}, Of(Type::Final, 59)},
        {"a final time before the events it comes with", {}, WithFinal({Down(60, 30)}, 59)},
        {"a final time going back with events", {Of(Type::Final, 50)}, WithFinal({Down(60, 30)}, 49)},
        {"a joiner's message", {}, Of(Type::Horizon, 5)},
        {"a second welcome", {}, Of(Type::Welcome, 5)},
    };
    for (const auto& c : cases) {
        net::FromHost from;
        net::Inbox inbox;
        std::optional<Message> reply;
        // Fatal, so that a refusal of the lead-up is not mistaken for the one being tested. Each
        // case starts with a new reader, as the rules depend on the times seen before.
        for (const auto& m : c.fine) ASSERT_TRUE(from.Take(m, inbox, reply)) << c.what;
        EXPECT_FALSE(from.Take(c.bad, inbox, reply)) << c.what;
    }
    // The same events at one time, and a final time standing still, are fine.
    net::FromHost from;
    net::Inbox inbox;
    std::optional<Message> reply;
    // The edges of the same rules: equal times in a batch, a final time equal to the last event,
    // the same final time again, and 21 as the first time open after 20.
    EXPECT_TRUE(from.Take(Events({Down(20, 30), Down(20, 31)}), inbox, reply));
    EXPECT_TRUE(from.Take(Of(Type::Final, 20), inbox, reply));
    EXPECT_TRUE(from.Take(Of(Type::Final, 20), inbox, reply));
    EXPECT_TRUE(from.Take(Events({Down(21, 30)}), inbox, reply));
}

}  // namespace
