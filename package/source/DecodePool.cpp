#include "DecodePool.h"

#include <algorithm>
#include <utility>

DecodePool& DecodePool::shared()
{
    static DecodePool pool(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) - 1);
    return pool;
}

DecodePool::DecodePool(int threads)
{
    const int count = std::max(1, threads);
    mThreads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        mThreads.emplace_back(&DecodePool::Work, this);
        ++sThreadsStarted;
    }
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mQueued.notify_all();
    for (std::thread& thread : mThreads)
        thread.join();
}

void DecodePool::submit(std::function<void()> task)
{
    {
        std::lock_guard lock(mMutex);
        mTasks.push_back(std::move(task));
    }
    mQueued.notify_one();
}

void DecodePool::Work()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mQueued.wait(lock, [this] { return mStop || !mTasks.empty(); });
        if (mTasks.empty())
            return;
        std::function<void()> task = std::move(mTasks.front());
        mTasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}
