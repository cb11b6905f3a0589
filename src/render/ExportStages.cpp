#include "render/ExportStages.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace ombrix::render {

namespace {

// One thread for the process, freeing in the order handed; its end waits for the
// queue to empty.
struct FreeingQueue {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable emptied;
    std::deque<std::shared_ptr<const void>> items;
    bool freeing = false;
    bool ending = false;
    std::jthread thread { [this] {
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [this] { return ending || !items.empty(); });
            if (items.empty())
                return;
            std::shared_ptr<const void> item = std::move(items.front());
            items.pop_front();
            freeing = true;
            lock.unlock();
            item.reset();
            lock.lock();
            freeing = false;
            if (items.empty())
                emptied.notify_all();
        }
    } };
    ~FreeingQueue()
    {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        queued.notify_one();
    }
};

FreeingQueue &freeingQueue()
{
    static FreeingQueue queue;
    return queue;
}

} // namespace

void BackgroundRelease::freeAfterwards(std::vector<std::shared_ptr<const void>> held)
{
    FreeingQueue &queue = freeingQueue();
    {
        std::lock_guard lock(queue.mutex);
        for (std::shared_ptr<const void> &item : held)
            queue.items.push_back(std::move(item));
    }
    queue.queued.notify_one();
}

void BackgroundRelease::waitUntilFreed()
{
    FreeingQueue &queue = freeingQueue();
    std::unique_lock lock(queue.mutex);
    queue.emptied.wait(lock, [&queue] { return queue.items.empty() && !queue.freeing; });
}

} // namespace ombrix::render
