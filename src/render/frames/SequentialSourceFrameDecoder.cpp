#include "render/frames/SequentialSourceFrameDecoder.h"

#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/PictureChanges.h"
#include "media/PicturePool.h"
#include "media/SequentialVideoReader.h"
#include "render/ExportError.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace ombrix::render {

namespace {

// Numbers the decoders of the process, from 1.
std::atomic<std::uint64_t> g_decoders { 0 };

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
    const std::uint64_t identity = ++g_decoders;
    std::uint64_t converted = 0;
    int changeTiles = 0;
    // The frame of the last picture converted, while the next is compared with it.
    media::Frame lastFrame;
    std::uint64_t lastNumber = 0;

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
            auto made = std::make_shared<DecodedFrameImage>();
            made->time = slot.time;
            try {
                made->image = reader->image(slot.frame, stop);
            } catch (const media::MediaError &error) {
                if (error.kind() == media::MediaError::Kind::Cancelled)
                    throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
                throw;
            }
            made->decoder = identity;
            made->number = ++converted;
            if (changeTiles > 0 && media::hasComparablePlanes(slot.frame)
                && reader->imageKeepsFramePixels(slot.frame)) {
                // The picture is its planes converted pixel for pixel: they tell where
                // it differs from the last one, reading less than the pictures would.
                if (!lastFrame.isEmpty()) {
                    if (std::optional<QRegion> tiles = media::changedRgbTiles(lastFrame, slot.frame, changeTiles))
                        made->changes = DecodedFrameImage::Changes { lastNumber, changeTiles, std::move(*tiles) };
                }
                lastFrame = std::move(slot.frame);
                lastNumber = made->number;
            } else {
                lastFrame.reset();
            }
            slot.frame.reset();
            slot.image = std::move(made);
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
    d->changeTiles = options.changeTiles;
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
