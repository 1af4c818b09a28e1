// A question to a network thread from another thread: the job runs there,
// the asker waits a while for the answer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace net {

// The answer, or nullopt when none came in time. The job owns its promise,
// so one that runs after the asker gave up writes into nothing that is gone;
// what it refers to must outlive the thread (the owner joins it).
template <class T, class Job>
std::optional<T> Ask(boost::asio::io_context& io, Job job, std::chrono::milliseconds most) {
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> future = answer->get_future();
    boost::asio::post(io, [answer, job = std::move(job)]() mutable { answer->set_value(job()); });
    if (future.wait_for(most) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace net
