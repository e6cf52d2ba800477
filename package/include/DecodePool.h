// DecodePool: the process's one set of decoding threads, about one per core. Every chunk reader
// hands its decoding here instead of starting threads of its own, so any number of passes over
// streams (one per drive, say) share the cores rather than each claiming all of them. A task runs
// to its end on one thread; tasks never wait for one another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class DecodePool
{
public:
    // The process's pool, started on first use with one thread per core besides the caller's.
    static DecodePool& shared();

    explicit DecodePool(int threads);
    ~DecodePool();

    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Runs `task` on one of the threads, after the tasks handed in before it.
    void submit(std::function<void()> task);
    int threadCount() const { return static_cast<int>(mThreads.size()); }
    // Decoding threads started in the process so far, by every pool.
    static int threadsStarted() { return sThreadsStarted.load(); }

private:
    void Work();

    std::mutex mMutex;
    std::condition_variable mQueued;
    std::deque<std::function<void()>> mTasks;
    bool mStop = false;
    std::vector<std::thread> mThreads;
    static inline std::atomic<int> sThreadsStarted{0};
};
