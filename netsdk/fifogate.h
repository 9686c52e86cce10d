/*
 * fifogate.h - at most N callers at once inside a section, admitted in the order they came.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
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
        const uint64_t ticket = m_next++;
        m_cv.wait(lk, [&] { return ticket == m_serving && m_free > 0; });
        ++m_serving;
        --m_free;
        /* The next ticket may fit in another free slot. */
        m_cv.notify_all();
    }
    void leave()
    {
        {
            std::lock_guard<std::mutex> lk(m_m);
            ++m_free;
        }
        m_cv.notify_all();
    }
    /* Callers waiting to enter. */
    uint64_t waiting() const
    {
        std::lock_guard<std::mutex> lk(m_m);
        return m_next - m_serving;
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
    mutable std::mutex m_m;
    std::condition_variable m_cv;
    unsigned m_free;
    uint64_t m_next = 0;    /* the ticket the next caller takes */
    uint64_t m_serving = 0; /* the ticket admitted next */
};

} // namespace detail
} // namespace netsdk
