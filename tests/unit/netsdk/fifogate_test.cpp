#include "netsdk/fifogate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using netsdk::detail::FifoGate;

namespace
{

void waitForWaiting(const FifoGate &gate, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gate.waiting() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(gate.waiting(), n);
}

} // namespace

// Callers queued behind a full gate get in in the order they came, not the order the scheduler
// happens to wake them.
TEST(FifoGate, AdmitsInArrivalOrder)
{
    FifoGate gate(1);
    gate.enter();
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            FifoGate::Pass pass(gate);
            std::lock_guard<std::mutex> lk(m);
            order.push_back(i);
        });
        waitForWaiting(gate, std::size_t(i) + 1);
    }
    gate.leave();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(gate.waiting(), 0u);
}

// Never more than the gate's slots inside at once, and every caller gets through.
TEST(FifoGate, HoldsAtMostItsSlots)
{
    for (unsigned slots : {1u, 2u, 3u}) {
        FifoGate gate(slots);
        std::atomic<int> inside{0}, most{0}, done{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                for (int round = 0; round < 10; ++round) {
                    FifoGate::Pass pass(gate);
                    const int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    --inside;
                }
                ++done;
            });
        }
        for (auto &t : threads)
            t.join();
        EXPECT_LE(most.load(), int(slots)) << slots << " slots";
        EXPECT_GE(most.load(), 1);
        EXPECT_EQ(done.load(), 8);
    }
}

// A gate of no slots would hold everyone out for good; it has one.
TEST(FifoGate, ZeroSlotsMeansOne)
{
    FifoGate gate(0);
    gate.enter();
    std::atomic<bool> in{false};
    std::thread t([&] {
        FifoGate::Pass pass(gate);
        in = true;
    });
    waitForWaiting(gate, 1);
    EXPECT_FALSE(in.load());
    gate.leave();
    t.join();
    EXPECT_TRUE(in.load());
}

// A caller that gives up at its deadline leaves the queue: it takes no slot, and the callers behind
// it are admitted as if it had never come.
TEST(FifoGate, AGiveUpLeavesTheQueue)
{
    FifoGate gate(1);
    gate.enter();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.enterUntil(start + std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(gate.waiting(), 0u);
    std::atomic<bool> in{false};
    std::thread t([&] {
        EXPECT_TRUE(gate.enterUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        in = true;
        gate.leave();
    });
    waitForWaiting(gate, 1);
    gate.leave();
    t.join();
    EXPECT_TRUE(in.load());
    EXPECT_TRUE(gate.enterUntil(std::chrono::steady_clock::now())) << "the slot came back";
    gate.leave();
}
