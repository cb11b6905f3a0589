#include "settings/workspace/TeamVideoPreview.h"

#include "foundation/ThreadPriority.h"
#include "media/FrameExtractor.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

namespace ombrix::settings::workspace {

QImage decodeTeamVideoPreview(const QString &address, std::stop_token stop)
{
    if (address.isEmpty() || stop.stop_requested())
        return {};
    media::FrameExtractor::Options options;
    options.maxSize = kPreviewMaxSize;
    options.applyDisplayTransform = true;
    options.threads = 1;
    options.network.enabled = true;
    options.network.stop = stop;
    try {
        media::FrameExtractor extractor(address, options);
        QImage image = extractor.imageAt(kPreviewSeconds);
        return stop.stop_requested() ? QImage() : image;
    } catch (...) {
        return {};
    }
}

QFuture<QImage> startTeamVideoPreview(const QString &address, std::stop_token stop)
{
    return QtConcurrent::run(&teamPreviewPool(), [address, stop] {
        lowerCurrentThreadPriority();
        return decodeTeamVideoPreview(address, stop);
    });
}

QThreadPool &teamPreviewPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("ombrix.teamPreviews"));
        created->setMaxThreadCount(2);
        // Its threads serve the previews alone, so each runs niced for its whole life
        // (lowered by its first job). Kept to the end of the process, as the shared
        // pools are: a decode still waiting on a server at exit never holds it up.
        return created;
    }();
    return *pool;
}

} // namespace ombrix::settings::workspace
