#include "render/ExportStages.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace ombrix::render {

void BackgroundRelease::freeAfterwards(std::vector<std::shared_ptr<const void>> held)
{
    // One thread for the process, freeing in the order handed; its end waits for the
    // queue to empty.
    struct Queue {
        std::mutex mutex;
        std::condition_variable queued;
        std::deque<std::shared_ptr<const void>> items;
        bool ending = false;
        std::jthread thread { [this] {
            std::unique_lock lock(mutex);
            for (;;) {
                queued.wait(lock, [this] { return ending || !items.empty(); });
                if (items.empty())
                    return;
                std::shared_ptr<const void> item = std::move(items.front());
                items.pop_front();
                lock.unlock();
                item.reset();
                lock.lock();
            }
        } };
        ~Queue()
        {
            {
                std::lock_guard lock(mutex);
                ending = true;
            }
            queued.notify_one();
        }
    };
    static Queue queue;
    {
        std::lock_guard lock(queue.mutex);
        for (std::shared_ptr<const void> &item : held)
            queue.items.push_back(std::move(item));
    }
    queue.queued.notify_one();
}

} // namespace ombrix::render
