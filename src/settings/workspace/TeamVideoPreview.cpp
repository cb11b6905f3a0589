#include "settings/workspace/TeamVideoPreview.h"

#include "foundation/ThreadPriority.h"
#include "media/FrameExtractor.h"

#include <QCoreApplication>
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

namespace {

void endPreviews();

// Ends with the application: every decode still running is stopped (a server that says
// nothing would otherwise hold the exit for its time-out) and waited for, so that none
// runs on into the program's static destruction.
class PreviewPool final : public QThreadPool {
public:
    PreviewPool()
    {
        setObjectName(QStringLiteral("ombrix-team-previews"));
        setMaxThreadCount(2);
        qAddPostRoutine(endPreviews);
    }
    std::stop_source ending;
};

Q_GLOBAL_STATIC(PreviewPool, s_previews)

void endPreviews()
{
    if (PreviewPool *pool = s_previews()) {
        pool->ending.request_stop();
        pool->clear();
        pool->waitForDone();
    }
}

} // namespace

QFuture<QImage> startTeamVideoPreview(const QString &address, std::stop_token stop)
{
    PreviewPool *pool = s_previews();
    if (!pool)
        return QtFuture::makeReadyFuture(QImage());
    return QtConcurrent::run(static_cast<QThreadPool *>(pool), [address, stop, ending = pool->ending.get_token()] {
        // Its threads serve the previews alone, so each runs niced for its whole life.
        lowerCurrentThreadPriority();
        std::stop_source either;
        const std::stop_callback byCaller(stop, [&either] { either.request_stop(); });
        const std::stop_callback byExit(ending, [&either] { either.request_stop(); });
        return decodeTeamVideoPreview(address, either.get_token());
    });
}

} // namespace ombrix::settings::workspace
