#pragma once

#include <atomic>

// What long work on another thread shares with the window that started it: a
// request to stop, and how far the work has come. Either side may touch it
// from its own thread.
class TaskControl
{
public:
    void cancel() { stop.store(true); }
    bool cancelled() const { return stop.load(); }
    // 0 to 100; -1 while the work cannot yet tell.
    void set_percent(int done) { percent_done.store(done); }
    int percent() const { return percent_done.load(); }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> percent_done{-1};
};
