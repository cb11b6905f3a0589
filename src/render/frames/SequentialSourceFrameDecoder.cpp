#include "render/frames/SequentialSourceFrameDecoder.h"

#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/PicturePool.h"
#include "media/SequentialVideoReader.h"
#include "render/ExportError.h"

#include <algorithm>
#include <optional>

namespace ombrix::render {

namespace {

struct Slot {
    double time = 0;
    media::Frame frame; // dropped once converted
    DecodedFramePtr image;
};

} // namespace

struct SequentialSourceFrameDecoder::Private {
    std::shared_ptr<media::PicturePool> pool;
    std::unique_ptr<media::SequentialVideoReader> reader;
    double frameDuration = 0;
    double lastPictureStart = 0;
    std::stop_token stop;
    std::optional<Slot> current;
    std::optional<Slot> next;
    bool primed = false;

    std::optional<Slot> read()
    {
        Slot slot;
        if (!reader->nextFrame(slot.frame, slot.time))
            return std::nullopt;
        return slot;
    }

    const DecodedFramePtr &picture(Slot &slot)
    {
        if (!slot.image) {
            try {
                slot.image = std::make_shared<const DecodedFrameImage>(
                    DecodedFrameImage { slot.time, reader->image(slot.frame, stop) });
            } catch (const media::MediaError &error) {
                if (error.kind() == media::MediaError::Kind::Cancelled)
                    throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
                throw;
            }
            slot.frame.reset();
        }
        return slot.image;
    }
};

std::unique_ptr<SequentialSourceFrameDecoder> SequentialSourceFrameDecoder::make(
    const QString &path, double start, double end, double frameDurationSeconds, Options options)
{
    if (!(end > start))
        return nullptr;
    auto d = std::make_unique<Private>();
    d->pool = media::PicturePool::create(options.livePictures);
    media::SequentialVideoReader::Options readerOptions;
    readerOptions.maxSize = options.maxSize;
    readerOptions.threads = options.threads;
    readerOptions.conversionThreads = options.conversionThreads;
    readerOptions.pool = d->pool;
    readerOptions.hardware = std::move(options.hardware);
    try {
        d->reader = std::make_unique<media::SequentialVideoReader>(path, start, end, readerOptions);
    } catch (const media::MediaError &) {
        return nullptr;
    }
    d->frameDuration = frameDurationSeconds;
    d->lastPictureStart = options.lastPictureStart;
    d->stop = std::move(options.stop);
    return std::unique_ptr<SequentialSourceFrameDecoder>(new SequentialSourceFrameDecoder(std::move(d)));
}

SequentialSourceFrameDecoder::SequentialSourceFrameDecoder(std::unique_ptr<Private> p)
    : d(std::move(p))
{
}

SequentialSourceFrameDecoder::~SequentialSourceFrameDecoder() = default;

DecodedFramePtr SequentialSourceFrameDecoder::frame(double t)
{
    Private &p = *d;
    const double target = std::min(t, p.lastPictureStart);
    if (!p.primed) {
        p.current = p.read();
        p.next = p.read();
        p.primed = true;
    } else if (p.next && target > p.next->time && p.reader->jumpTo(target)) {
        // The reader now starts with the frame on screen at the target.
        p.current = p.read();
        p.next = p.read();
    }
    const double limit = std::min(t + p.frameDuration * 0.5 + 0.0001, p.lastPictureStart);
    while (p.next) {
        if (limit < p.next->time)
            return p.picture(p.current ? *p.current : *p.next);
        p.current = std::move(p.next);
        p.next = p.read();
    }
    if (!p.current)
        return nullptr;
    return p.picture(*p.current);
}

int SequentialSourceFrameDecoder::seekCount() const
{
    return d->reader->seekCount();
}

const std::shared_ptr<media::PicturePool> &SequentialSourceFrameDecoder::pool() const
{
    return d->pool;
}

} // namespace ombrix::render
