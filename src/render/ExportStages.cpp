#include "render/ExportStages.h"

#include "capture/SerialQueue.h"

namespace ombrix::render {

namespace {

// One thread for the process, freeing in the order handed; its end at exit frees what
// is still queued.
capture::SerialQueue &freeingQueue()
{
    static capture::SerialQueue queue(QStringLiteral("export leftovers"));
    return queue;
}

} // namespace

void BackgroundRelease::freeAfterwards(std::vector<std::shared_ptr<const void>> held)
{
    freeingQueue().post([held = std::move(held)]() mutable { held.clear(); });
}

void BackgroundRelease::waitUntilFreed()
{
    // The queue runs its jobs in turn: one posted now ends after every earlier one.
    freeingQueue().run([] {}).waitForFinished();
}

} // namespace ombrix::render
