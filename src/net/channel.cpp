#include "channel.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

void Outbox::soon() {
    if (posted_) return;
    posted_ = true;
    asio::post(io_, [this] { Run(); });
}

void Outbox::add(std::shared_ptr<Channel> channel) {
    kicked_.push_back(std::move(channel));
    soon();
}

void Outbox::Run() {
    // Still posted while it runs: what `first` queues comes in this turn.
    if (first_) first_();
    writing_.swap(kicked_);
    posted_ = false;
    for (const auto& channel : writing_) {
        channel->posted_ = false;
        channel->Write();
    }
    writing_.clear();
}

Poller::Poller(asio::io_context& io) : epoll_(io) {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return;
    beast::error_code ec;
    epoll_.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    ok_ = true;
    Arm();
}

Poller::~Poller() {
    beast::error_code ec;
    epoll_.close(ec);
}

bool Poller::add(int fd, Channel* channel) {
    if (!ok_) return false;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = channel;
    return ::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Poller::remove(int fd) {
    if (ok_) ::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_DEL, fd, nullptr);
}

void Poller::Arm() {
    epoll_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const beast::error_code& ec) {
        if (!ec) Poll();
    });
}

void Poller::Poll() {
    constexpr int kAtOnce = 256;
    epoll_event events[kAtOnce];
    // A few rounds at most: the rest of the loop's work waits no longer.
    for (int round = 0; round < 4; ++round) {
        const int n = ::epoll_wait(epoll_.native_handle(), events, kAtOnce, 0);
        for (int i = 0; i < n; ++i) {
            // Deliberate: a channel is let go (unwatch) before it goes, and
            // none goes while a turn's events are handed out.
            auto* channel = static_cast<Channel*>(events[i].data.ptr);
            const std::uint32_t what = events[i].events;
            if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) channel->Writable();
            if (what & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) channel->Readable();
        }
        if (n < kAtOnce) break;
    }
    Arm();
}

Channel::Channel(tcp::socket socket, Outbox& outbox) : outbox_(outbox), closer_(outbox.io()) {
    beast::error_code ec;
    const int fd = socket.release(ec);
    if (ec) return;
    fd_ = fd;
    // The socket never blocks: writes begin at once, and a read takes what has come.
    if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) CloseSocket();
}

Channel::~Channel() { CloseSocket(); }

bool Channel::watch(Poller& poller, std::function<void()> readable) {
    if (fd_ < 0 || !poller.add(fd_, this)) return false;
    poller_ = &poller;
    readable_ = std::move(readable);
    return true;
}

void Channel::unwatch() {
    readable_ = nullptr;
    if (poller_ && fd_ >= 0) poller_->remove(fd_);
    poller_ = nullptr;
}

void Channel::CloseSocket() {
    if (fd_ < 0) return;
    // Its last descriptor closed, the socket leaves the poller too.
    poller_ = nullptr;
    ::close(fd_);
    fd_ = -1;
}

std::size_t Channel::read(std::span<std::uint8_t> into, beast::error_code& ec) {
    ec = {};
    if (fd_ < 0) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    for (;;) {
        const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? beast::error_code(asio::error::would_block)
                                                     : beast::error_code(errno, asio::error::get_system_category());
        return 0;
    }
}

void Channel::send(const Message& m) {
    if (state_ != State::Open) return;
    scratch_.clear();
    EncodeTo(m, scratch_);
    Queue(Opcode::Binary, scratch_);
}


void Channel::pong(std::span<const std::uint8_t> payload) { Queue(Opcode::Pong, payload); }

void Channel::Queue(Opcode op, std::span<const std::uint8_t> payload) {
    if (state_ != State::Open) return;
    if (out_.size() + payload.size() > kMaxQueuedBytes) {
        // A machine this far behind is not reading: let it go.
        kill();
        return;
    }
    PutFrame(out_, op, payload);
    ++queued_;
    Kick();
}

void Channel::close() {
    if (state_ != State::Open) return;
    // Normal closure.
    const std::uint8_t code[2] = {0x03, 0xE8};
    PutFrame(out_, Opcode::Close, code);
    state_ = State::Closing;
    Kick();
}

void Channel::kill() {
    state_ = State::Done;
    busy_ = false;
    writing_.clear();
    sent_ = 0;
    // Deliberate: shut, not closed, until the reader is done with it, so
    // that no other connection gets its number meanwhile. The reader
    // hears the end (the socket reads as ended from now on).
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    TellReader();
}

void Channel::TellReader() {
    asio::post(outbox_.io(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->Readable();
    });
}

// The write waits for the end of the turn, so that all that is queued in it
// goes together.
void Channel::Kick() {
    if (busy_ || posted_) return;
    posted_ = true;
    outbox_.add(shared_from_this());
}

void Channel::Write() {
    if (busy_ || out_.empty() || (state_ != State::Open && state_ != State::Closing)) return;
    busy_ = true;
    last_ = state_ == State::Closing;
    writing_.swap(out_);
    out_.clear();
    sent_ = 0;
    Send();
}

// As far as the socket takes it (all, unless the machine is behind in
// reading); the rest once the poller says it may write again.
void Channel::Send() {
    if (fd_ < 0) return Wrote(true);
    while (sent_ < writing_.size()) {
        const ssize_t n = ::send(fd_, writing_.data() + sent_, writing_.size() - sent_, MSG_NOSIGNAL);
        if (n >= 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return Wrote(true);
    }
    Wrote(false);
}

void Channel::Wrote(bool failed) {
    busy_ = false;
    writing_.clear();
    sent_ = 0;
    if (failed) {
        state_ = State::Done;
        return;
    }
    if (last_) {
        state_ = State::Done;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
        closer_.expires_after(kRequestTime);
        closer_.async_wait([weak = weak_from_this()](const beast::error_code& e) {
            if (e) return;
            if (auto self = weak.lock()) {
                // Shut first: the reader hears the end, then the socket goes.
                if (self->fd_ >= 0) ::shutdown(self->fd_, SHUT_RDWR);
                self->Readable();
                self->unwatch();
                self->CloseSocket();
            }
        });
        return;
    }
    Write();
}

}  // namespace net
