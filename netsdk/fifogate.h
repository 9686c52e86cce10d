/*
 * fifogate.h - at most N callers at once inside a section, admitted in the order they came.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace netsdk
{
namespace detail
{

class FifoGate
{
public:
    explicit FifoGate(unsigned slots) : m_free(slots > 0 ? slots : 1) {}
    FifoGate(const FifoGate &) = delete;
    FifoGate &operator=(const FifoGate &) = delete;

    /* Waits until every earlier caller is in and a slot is free. */
    void enter()
    {
        std::unique_lock<std::mutex> lk(m_m);
        if (m_queue.empty() && m_free > 0) {
            --m_free;
            return;
        }
        Waiter self;
        m_queue.push_back(&self);
        self.cv.wait(lk, [&] { return self.admitted; });
    }
    /* As enter(), but gives up at `deadline`: false, and the caller is not inside. */
    template <class TimePoint> bool enterUntil(TimePoint deadline)
    {
        std::unique_lock<std::mutex> lk(m_m);
        if (m_queue.empty() && m_free > 0) {
            --m_free;
            return true;
        }
        Waiter self;
        m_queue.push_back(&self);
        if (self.cv.wait_until(lk, deadline, [&] { return self.admitted; }))
            return true;
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &self)); /* not admitted: still queued */
        return false;
    }
    /* A leaving caller hands its slot to the first in the queue and wakes that one alone: with a
     * hundred logins queued, waking them all for each slot would be a hundred wake-ups to admit one. */
    void leave()
    {
        std::lock_guard<std::mutex> lk(m_m);
        if (m_queue.empty()) {
            ++m_free;
            return;
        }
        Waiter *next = m_queue.front();
        m_queue.pop_front();
        next->admitted = true;
        next->cv.notify_one(); /* under the lock: the waiter's cv lives on its stack */
    }
    /* Callers waiting to enter. */
    std::size_t waiting() const
    {
        std::lock_guard<std::mutex> lk(m_m);
        return m_queue.size();
    }

    /* Holds a slot for a scope. */
    class Pass
    {
    public:
        explicit Pass(FifoGate &g) : m_g(g) { m_g.enter(); }
        ~Pass() { m_g.leave(); }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        FifoGate &m_g;
    };

private:
    struct Waiter {
        std::condition_variable cv;
        bool admitted = false;
    };
    mutable std::mutex m_m;
    unsigned m_free;
    std::deque<Waiter *> m_queue;
};

} // namespace detail
} // namespace netsdk
