#pragma once

/// Puts the calling thread at the bottom of the scheduler's order (nice 19). A station running 64 logins
/// or transfers on two cores otherwise leaves the window waiting its turn behind them; the work itself
/// waits on the wire, not on the CPU, so it loses next to nothing (a 256-device run at 1 Gbit/s took
/// as long at nice 19 as at 0, and the window's longest wait fell from 60–104 ms to 20–45 ms).
/// Threads started from this thread inherit it (the SDK's transfer threads, a pool's workers).
/// Never raises a priority; a thread already lower keeps its own.
void setBackgroundPriority();
