#include "render/frames/SequentialSourceFrameDecoder.h"

#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/PictureChanges.h"
#include "media/PicturePool.h"
#include "media/SequentialVideoReader.h"
#include "render/ExportError.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <optional>

namespace ombrix::render {

namespace {

// Numbers the decoders of the process, from 1.
std::atomic<std::uint64_t> g_decoders { 0 };

struct Slot {
    double time = 0;
    media::Frame frame; // dropped once converted
    DecodedFramePtr image;
    // Its number among the frames read, from 1, and where it differs from the frame
    // read before it, when compared as it was read.
    std::uint64_t read = 0;
    std::optional<QRegion> sinceRead;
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

    // The frame read last, while the next one is compared with it (empty: none, or
    // one whose planes are not compared), and its time.
    media::Frame lastRead;
    double lastReadTime = 0;
    std::uint64_t reads = 0;
    // The number of the frame the last picture converted was read as (0: none).
    std::uint64_t lastConvertedRead = 0;
    // The last time asked, and how far it lay after the one before it (0: not known).
    std::optional<double> lastAsked;
    double askedStep = 0;

    bool comparable(const media::Frame &frame) const
    {
        return changeTiles > 0 && media::hasComparablePlanes(frame) && reader->imageKeepsFramePixels(frame);
    }

    // While the times asked step no further than the frames do (every frame is
    // answered), each frame is compared with the one before it as it leaves the
    // decoder, while both are fresh in the processor's caches, rather than when it is
    // answered, after the decoder has gone on to the next one. Where frames are passed
    // over, a frame is compared when it is answered, with the last one answered.
    std::optional<Slot> read()
    {
        Slot slot;
        if (!reader->nextFrame(slot.frame, slot.time))
            return std::nullopt;
        slot.read = ++reads;
        const bool compared = comparable(slot.frame);
        if (compared && !lastRead.isEmpty() && askedStep <= (slot.time - lastReadTime) * 1.001)
            slot.sinceRead = media::changedRgbTiles(lastRead, slot.frame, changeTiles);
        lastRead = compared ? slot.frame.ref() : media::Frame();
        lastReadTime = slot.time;
        return slot;
    }

    // The pictures this decoder converted last, the newest last, with their numbers:
    // one that nobody else holds any more is converted again, in place, only where
    // the pictures since differ from it.
    struct Kept {
        QImage image;
        std::uint64_t number = 0;
    };
    std::deque<Kept> kept;
    std::size_t keptLimit = 0;
    // Where each of the latest pictures differs from the one before it (nothing: not
    // known), by number, oldest first and without gaps.
    std::deque<std::pair<std::uint64_t, std::optional<QRegion>>> deltas;

    // Where picture `to` may differ from the earlier picture `from`, when known.
    std::optional<QRegion> changedSince(std::uint64_t from, std::uint64_t to) const
    {
        if (deltas.empty() || deltas.front().first > from + 1 || deltas.back().first < to)
            return std::nullopt;
        QRegion region;
        for (const auto &[number, delta] : deltas) {
            if (number <= from || number > to)
                continue;
            if (!delta)
                return std::nullopt;
            region += *delta;
        }
        return region;
    }

    // The picture of `frame` (number `number`) converted into a kept picture nobody
    // else holds, where the two differ; nothing when there is none to convert into.
    QImage reused(const media::Frame &frame, std::uint64_t number)
    {
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (!it->image.isDetached())
                continue;
            // The last holder's reads of its pixels happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            const std::optional<QRegion> changed = changedSince(it->number, number);
            if (!changed)
                return {}; // an older picture is further from this one still
            QImage image = std::move(it->image);
            kept.erase(std::next(it).base());
            if (reader->updateImage(frame, image, *changed))
                return image;
            return {};
        }
        return {};
    }

    const DecodedFramePtr &picture(Slot &slot)
    {
        if (!slot.image) {
            auto made = std::make_shared<DecodedFrameImage>();
            made->time = slot.time;
            const std::uint64_t number = converted + 1;
            // The picture is its planes converted pixel for pixel: they tell where it
            // differs from the last one, reading less than the pictures would.
            const bool comparable = this->comparable(slot.frame);
            std::optional<QRegion> delta;
            if (comparable && !lastFrame.isEmpty()) {
                // Compared as it was read, when the frame read before it is the last one.
                if (slot.sinceRead && lastConvertedRead != 0 && slot.read == lastConvertedRead + 1)
                    delta = std::move(slot.sinceRead);
                else
                    delta = media::changedRgbTiles(lastFrame, slot.frame, changeTiles);
            }
            deltas.emplace_back(number, delta);
            while (deltas.size() > keptLimit + 1)
                deltas.pop_front();
            try {
                if (comparable)
                    made->image = reused(slot.frame, number);
                if (made->image.isNull())
                    made->image = reader->image(slot.frame, stop);
            } catch (const media::MediaError &error) {
                // A picture left half converted is never converted into again.
                kept.clear();
                deltas.clear();
                if (error.kind() == media::MediaError::Kind::Cancelled)
                    throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
                throw;
            }
            converted = number;
            made->decoder = identity;
            made->number = number;
            if (delta)
                made->changes = DecodedFrameImage::Changes { lastNumber, changeTiles, *delta };
            lastConvertedRead = comparable ? slot.read : 0;
            if (comparable) {
                lastFrame = std::move(slot.frame);
                lastNumber = number;
                if (keptLimit > 0) {
                    kept.push_back(Kept { made->image, number });
                    while (kept.size() > keptLimit)
                        kept.pop_front();
                }
            } else {
                lastFrame.reset();
                kept.clear();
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
    readerOptions.firstWanted = options.firstWanted;
    try {
        d->reader = std::make_unique<media::SequentialVideoReader>(path, start, end, readerOptions);
    } catch (const media::MediaError &) {
        return nullptr;
    }
    d->frameDuration = frameDurationSeconds;
    d->lastPictureStart = options.lastPictureStart;
    d->changeTiles = options.changeTiles;
    // All but three of the pool's pictures at most: a wait for the pool then always
    // waits for pictures held elsewhere, and the oldest kept is about as old as the
    // frames in flight, the first to come free (keeping more only holds memory).
    d->keptLimit = std::size_t(std::max(d->pool->capacity() - 3, 0));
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
    if (p.lastAsked)
        p.askedStep = t - *p.lastAsked;
    p.lastAsked = t;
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
    if (limit < p.reader->framesFrom())
        return nullptr; // on screen before the keyframe decoding began at
    // Times only go forward: of the frames up to this one's limit only the last is
    // answered, so the reader need not decode those before it that nothing refers to
    // (a coarser frame rate than the source's, a fast ramp, a short cut).
    p.reader->wantOnlyLatestUpTo(limit);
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

int SequentialSourceFrameDecoder::decodedFrames() const
{
    return d->reader->decodedFrames();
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
