#pragma once

/// Puts the calling thread at the bottom of the scheduler's order (nice 19), for work that must not
/// take the processor from the window: 32 logins of a check at nice 0 on a two-core station leave it
/// waiting its turn behind them. Not for a batch's jobs, whose starts the run's spacing times.
/// Threads started from this thread inherit it. Never raises a priority; a thread already lower
/// keeps its own.
void setBackgroundPriority();
