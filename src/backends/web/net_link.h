// Network play in the browser: the page joins the run of the host that served
// it, or makes or joins a room of the room server that served it, through the browser's own WebSocket (net.js). The browser gives the
// program one thread, so nothing arrives while the game computes: what came
// is taken at each of its waits, and a wait for the network hands the thread
// back to the browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "from_host.h"
#include "link.h"

namespace web {

class PageLink final : public net::Link {
public:
    // Connects and says `hello`: a Hello with a code, or a Make for a new
    // room (under a code drawn here, which comes into joined.code). True
    // once let in, else false with the reason. `server`: the page is a room
    // server's, and the words say so.
    bool Join(const net::Message& hello, bool server, net::Joined& joined, std::string& error);

    void send_input(backend::Millis at, const backend::Event& ev) override;
    void send_horizon(backend::Millis upto) override;
    void send_live(backend::Millis upto) override;
    void send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) override;
    void close() override;
    void receive() override;
    void wait(std::chrono::milliseconds most) override;

    // The stream brought the host's end of the run.
    bool ended() const { return from_host_.ended(); }
    // Why the run was lost, or "".
    const std::string& lost() const { return lost_; }
    // The server ended the room (lost() says why in its words).
    bool refused() const { return refused_; }
    // The round trip to the host, ms; -1 before it is measured.
    long round_trip() const { return round_trip_; }
    // A line on the page about the shared run ("" hides it); over: the run
    // is over, and leaving the page loses nothing.
    static void Say(const std::string& text, bool over = false);

private:
    enum class Next { Message, None, Closed, Bad };
    // One connection and its Hello or Make; `taken`: the Make's code was.
    bool Dial(const net::Message& hello, net::Joined& joined, std::string& error, bool& taken);
    Next Read(net::Message& m);
    void Send(const net::Message& m);
    void Lose(const std::string& why);
    std::string Whom() const { return server_ ? "the server" : "the host"; }

    net::FromHost from_host_;
    std::chrono::steady_clock::time_point heard_{};
    std::chrono::steady_clock::time_point pinged_{};
    backend::Millis ping_at_ = 0;  // the Ping's stamp, until its Pong came
    double pinged_ms_ = 0;         // the page's clock then
    double arrived_ = 0;           // when the message read last came, the page's clock
    long round_trip_ = -1;
    bool closed_ = false;
    bool refused_ = false;
    bool server_ = false;
    std::string lost_;
};

}  // namespace web
