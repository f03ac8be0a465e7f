// Runs work on a thread of its own and waits a limited time for it, so that a deadlock fails a
// test instead of hanging it. Work that does not finish is left blocked (its thread detached):
// the test has failed, and nothing it captured may be released.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

inline bool finishesWithin(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}
