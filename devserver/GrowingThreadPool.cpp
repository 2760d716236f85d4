#include "devserver/GrowingThreadPool.h"

#include <system_error>

namespace zirv::devserver {

void GrowingThreadPool::enqueue(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            // Nothing left to run it: run it here, so that its connection
            // is still answered and closed.
            lock.unlock();
            job();
            return;
        }
        m_jobs.push_back(std::move(job));
        // A new thread only when every idle one already has a job waiting.
        // Should none start, a running thread takes the job when it is done.
        if (m_idle < m_jobs.size() && m_threads.size() < m_maxThreads) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                if (m_threads.empty())
                    throw;
            }
        }
    }
    m_wake.notify_one();
}

void GrowingThreadPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void GrowingThreadPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        --m_idle;
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

} // namespace zirv::devserver
