#pragma once

// The server library's task queue with threads started as connections need
// them instead of all at once. Each connection holds a thread for as long as
// it stays open, so the ceiling must be generous; starting every thread up
// front made each start of the server (and a test harness starts hundreds)
// pay for dozens of threads that mostly never ran.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zirv::devserver {

class GrowingThreadPool final : public httplib::TaskQueue {
public:
    explicit GrowingThreadPool(size_t maxThreads) : m_maxThreads(maxThreads) {}
    ~GrowingThreadPool() override { shutdown(); }

    GrowingThreadPool(const GrowingThreadPool&) = delete;
    GrowingThreadPool& operator=(const GrowingThreadPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then joins every thread.
    void shutdown() override;

private:
    void work();

    const size_t m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace zirv::devserver
