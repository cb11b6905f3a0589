/*
 * Takes pictures and blocks of sound from calling threads, queues them, and has one worker thread
 * encode them and write the packets to a media file. The push calls check the time, wait for or
 * refuse a full queue, and put their sample on it; pictures are first converted to the encoder's
 * pixel format on the caller's thread. The worker takes items in order, passes them through the
 * encoders to the muxer, and flushes fragments at intervals. One mutex guards the queue, the
 * counters and the failure state, while the encoders and the muxer belong to the worker once it
 * runs. Call finish() to complete the file; destroying the writer without it drops what is still
 * queued.
 */
#include "media/RecordingWriter.h"

#include "media/EncoderFactory.h"
#include "media/Libav_p.h"
#include "media/Resampler.h"
#include "media/Scaler.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ombrix::media {

namespace {

// Audio timestamps may wander this far from the sample count before the writer
// fills a gap with silence or cuts an overlap.
constexpr double kAudioSlackSeconds = 0.040;

// One unit of work for the worker. A video item uses `frame`, an audio item `pcm`, `samples` and
// `pts`. The default kind is Finish, so a plain `Item {}` serves as the end marker.
struct Item {
    enum class Kind { Video, Audio, Finish };
    Kind kind = Kind::Finish;
    Frame frame;
    std::vector<uint8_t> pcm;
    int samples = 0;
    MediaTime pts; // audio: relative to the session start
};

// The three 32-bit formats are returned as they are, sharing the pixels; others are converted.
// Callers keep the returned image in a local variable because they pass on a raw pointer into it.
QImage asBgra(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        return image;
    default:
        return image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
}

// Falls back to the presentation time when a packet has no decode time. The result can still be
// kNoTimestamp, so callers test for it before they use a difference.
qint64 decodeTime(const Packet &packet)
{
    return packet.dts() != Packet::kNoTimestamp ? packet.dts() : packet.pts();
}

} // namespace

// Three groups of members with different protection: the picture conversion under `convertMutex`,
// the shared state under `mutex`, and the worker's own fields without a lock. Where both mutexes
// are needed, `convertMutex` is taken first; taking them the other way round could deadlock.
struct RecordingWriter::Private {
    RecordingWriterSettings settings;
    std::unique_ptr<Encoder> videoEncoder;
    std::unique_ptr<Encoder> audioEncoder;
    std::unique_ptr<Muxer> muxer;
    int videoStream = -1;
    int audioStream = -1;
    Rational videoTimeBase;
    int audioFrameBytes = 0;

    // Video pushes, one at a time.
    std::mutex convertMutex;
    std::unique_ptr<av::FramePool> pool;
    Scaler scaler;
    // Guarded by `convertMutex`; the source for repeatLastVideoFrame(). Empty until a first
    // picture has been converted.
    std::optional<Frame> lastVideo;

    // The queue and the state shared with the worker.
    mutable std::mutex mutex;
    std::condition_variable wake; // the worker waits for items
    std::condition_variable room; // pushers wait for room
    std::deque<Item> queue;
    // Counts the pictures in the queue plus one that has reserved its slot and is still being
    // converted, so it can be higher than the number of video items in `queue`.
    int queuedVideo = 0;
    qint64 queuedAudioSamples = 0;
    bool finishCalled = false;
    bool stopping = false;
    bool failed = false;
    QString error;
    MediaError::Kind errorKind = MediaError::Kind::Other;
    // The zero point of both tracks: taken from the settings, or else from the first sample that
    // arrives, of either kind. It does not change afterwards.
    std::optional<MediaTime> sessionStart;
    // In ticks of the video time base. Starting at the lowest value lets a first picture at tick 0
    // pass the test for increasing times.
    qint64 lastVideoPts = std::numeric_limits<qint64>::min();
    Stats stats;
    std::thread thread;

    // Worker only.
    Packet heldVideo; // the last picture's packet, until the next says how long it lasts
    bool holdsVideo = false;
    int streamsStarted = 0; // streams with a packet handed to the muxer
    bool videoStarted = false;
    bool audioPacketStarted = false;
    // Packets handed to the muxer since the last flush; a picture still in `heldVideo` is not
    // among them.
    qint64 packetsSinceFlush = 0;
    bool flushedOnce = false;
    std::chrono::steady_clock::time_point startedAt;
    std::chrono::steady_clock::time_point nextFlush;
    std::unique_ptr<Resampler> resampler;
    bool audioStarted = false;
    // Counted from what goes into the resampler, not from what has come out, and kept as a double
    // because rates rarely divide evenly: one input sample at 44100 Hz is about 1.088 output
    // samples at 48000 Hz.
    double audioEnd = 0; // output samples laid out so far
    // Samples sent to the encoder so far, which is also the timestamp of the next audio frame.
    qint64 audioEncoded = 0;
    std::vector<uint8_t> silence;

    PushResult pushPicture(
        const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format, bool wait);
    PushResult pushSound(const void *data, int samples, MediaTime pts, bool wait);
    void run();
    void encodeVideo(Frame &frame);
    void processAudio(Item &item);
    void pushInputSilence(qint64 samples);
    void encodeAudio(bool final);
    void drain(Encoder &encoder, int stream);
    void mux(Packet &packet, int stream, Rational timeBase);
    void writeVideoPacket(Packet &packet);
    void writeHeldVideo();
    bool flushes() const;
    void flushIfDue();
    void finishEncoding();

    // Takes the session start from the first sample and checks the shared state.
    // Returns false when the writer no longer accepts samples.
    bool acceptingLocked(MediaTime pts)
    {
        // After a failure this makes the pushes that do not wait return Rejected; the waiting ones
        // call throwIfFailedLocked() first and so throw instead.
        if (finishCalled || stopping || failed)
            return false;
        if (!sessionStart)
            sessionStart = pts;
        return true;
    }
    void throwIfFailedLocked() const
    {
        if (failed)
            throw MediaError(errorKind, error);
    }
};

// Checks the settings, opens the encoders and the muxer, writes the header and only then starts
// the worker. An exception on the way therefore leaves no thread behind.
RecordingWriter::RecordingWriter(RecordingWriterSettings settings)
    : d(std::make_unique<Private>())
{
    av::installLogging();
    d->settings = std::move(settings);
    // A reference to the stored settings, not to the argument, so the encoder change for WAV below
    // is also what settings() reports.
    RecordingWriterSettings &s = d->settings;
    if (!s.video && !s.audio)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("RecordingWriter: no track to write"));
    if (s.container == ContainerFormat::Gif)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("RecordingWriter: GIF is written by GifWriter"));
    if (s.video && (s.container == ContainerFormat::M4a || s.container == ContainerFormat::Wav))
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("RecordingWriter: audio-only container"));
    d->sessionStart = s.sessionStart;

    if (s.video) {
        if (s.video->encoder.codec == VideoCodec::Gif)
            throw MediaError(
                MediaError::Kind::Unsupported, QStringLiteral("RecordingWriter: GIF is written by GifWriter"));
        static const EncoderFactory systemFactory;
        const EncoderFactory &factory = s.encoderFactory ? *s.encoderFactory : systemFactory;
        // `s` (and the factory with it) lives as long as the writer.
        d->videoEncoder = factory.openVideo(s.video->encoder);
        d->videoTimeBase = d->videoEncoder->timeBase();
        d->pool = std::make_unique<av::FramePool>(s.video->encoder.size.width(), s.video->encoder.size.height(),
            av::toAv(d->videoEncoder->inputPixelFormat()));
    }
    if (s.audio) {
        const AudioFormat in = s.audio->input;
        // Sound is copied as one contiguous block with a fixed number of bytes per sample frame,
        // so planar input, which has one buffer per channel, cannot be taken.
        if (isPlanar(in.sampleFormat) || bytesPerSample(in.sampleFormat) <= 0 || in.channels <= 0 || in.sampleRate <= 0)
            throw MediaError(
                MediaError::Kind::Unsupported, QStringLiteral("RecordingWriter: audio input must be interleaved PCM"));
        if (s.container == ContainerFormat::Wav && s.audio->encoder.encoder == QLatin1String("aac"))
            s.audio->encoder.encoder = QStringLiteral("pcm_s16le");
        d->audioEncoder = Encoder::openAudio(s.audio->encoder);
        d->resampler = std::make_unique<Resampler>(in, d->audioEncoder->inputAudioFormat());
        // Bytes of one sample across all channels, for example 2 * 2 = 4 for 16-bit stereo. It
        // turns sample counts into byte offsets throughout.
        d->audioFrameBytes = bytesPerSample(in.sampleFormat) * in.channels;
    }

    Muxer::Options muxOptions;
    muxOptions.format = s.container;
    muxOptions.fragmented = s.fragmented && s.container != ContainerFormat::Wav;
    muxOptions.faststart = s.faststart;
    d->muxer = std::make_unique<Muxer>(s.path, muxOptions);
    if (d->videoEncoder) {
        d->videoStream = d->muxer->addStream(*d->videoEncoder);
        d->muxer->setDisplayTransform(d->videoStream, s.video->displayTransform);
    }
    if (d->audioEncoder)
        d->audioStream = d->muxer->addStream(*d->audioEncoder);
    // Both streams have to be added before the header is written, since the header describes them.
    d->muxer->writeHeader();

    // Has to stay last: the worker uses the encoders, the resampler and the muxer without a lock,
    // so they must be complete before it starts.
    d->thread = std::thread([p = d.get()] { p->run(); });
}

// After finish() the thread is already joined and nothing is left to do. Otherwise `stopping`
// makes the worker return before its next item, without encoding the rest or calling the muxer's
// finish().
RecordingWriter::~RecordingWriter()
{
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->room.notify_all();
    d->thread.join();
}

const RecordingWriterSettings &RecordingWriter::settings() const
{
    return d->settings;
}

QString RecordingWriter::videoEncoderName() const
{
    return d->videoEncoder ? d->videoEncoder->name() : QString();
}

bool RecordingWriter::hasVideo() const
{
    return d->videoEncoder != nullptr;
}

bool RecordingWriter::hasAudio() const
{
    return d->audioEncoder != nullptr;
}

// Works in three steps: reserve a timestamp and a queue slot under `mutex`, convert without it so
// that the worker can go on, then lock again to queue the picture. `convertMutex` is held across
// all three, which keeps pictures in the queue in the order of their timestamps.
RecordingWriter::PushResult RecordingWriter::Private::pushPicture(
    const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format, bool wait)
{
    Private &p = *this;
    if (!p.videoEncoder || !data || size.isEmpty())
        return PushResult::Rejected;
    std::lock_guard convert(p.convertMutex);
    qint64 encoderPts = 0;
    {
        std::unique_lock lock(p.mutex);
        if (wait)
            p.throwIfFailedLocked();
        if (!p.acceptingLocked(pts))
            return PushResult::Rejected;
        const MediaTime relative = pts - *p.sessionStart;
        encoderPts = relative.rescaled(p.videoTimeBase);
        // Refuses pictures from before the session start and those that do not advance by at least
        // one tick. Two different times can land on the same tick: at a time base of 1/30, 0.100 s
        // is tick 3 and 0.110 s is 3.3, which rounds to 3 as well.
        if (relative.value < 0 || encoderPts <= p.lastVideoPts) {
            ++p.stats.videoFramesRejected;
            return PushResult::Rejected;
        }
        // At least one slot, since with a limit of 0 a waiting push could never go on.
        const int limit = std::max(1, p.settings.maxQueuedVideoFrames);
        if (p.queuedVideo >= limit) {
            if (!wait) {
                ++p.stats.videoFramesBehind;
                return PushResult::Behind;
            }
            // Failure, finish() and destruction also end the wait, because after them a slot may
            // never become free. The state is therefore checked again below.
            p.room.wait(lock, [&] { return p.queuedVideo < limit || p.failed || p.finishCalled || p.stopping; });
            p.throwIfFailedLocked();
            if (p.finishCalled || p.stopping)
                return PushResult::Rejected;
        }
        // Set only once the picture has its slot, so one turned away as Behind can be offered
        // again with the same time.
        p.lastVideoPts = encoderPts;
        ++p.queuedVideo; // the slot is ours while we convert outside the lock
    }
    Frame frame;
    try {
        frame = p.pool->get();
        p.scaler.convert(data, bytesPerLine, size, format, frame);
    } catch (...) {
        // Gives the reserved slot back; otherwise each failed conversion would lower the usable
        // queue length for good.
        std::lock_guard lock(p.mutex);
        --p.queuedVideo;
        throw;
    }
    frame.setPts(encoderPts);
    frame.setTimeBase(p.videoTimeBase);
    // Kept before the frame is moved into the queue, as `frame` is empty afterwards.
    p.lastVideo = frame.ref();
    {
        std::lock_guard lock(p.mutex);
        Item item;
        item.kind = Item::Kind::Video;
        item.frame = std::move(frame);
        p.queue.push_back(std::move(item));
    }
    p.wake.notify_one();
    return PushResult::Accepted;
}

// The samples are copied before the lock is taken, so a large block does not hold up the worker.
// Unlike pictures, blocks are not refused for running backwards; processAudio() evens out gaps and
// overlaps.
RecordingWriter::PushResult RecordingWriter::Private::pushSound(const void *data, int samples, MediaTime pts, bool wait)
{
    Private &p = *this;
    if (!p.audioEncoder || !data || samples <= 0)
        return PushResult::Rejected;
    const auto *bytes = static_cast<const uint8_t *>(data);
    Item item;
    item.kind = Item::Kind::Audio;
    item.pcm.assign(bytes, bytes + size_t(samples) * size_t(p.audioFrameBytes));
    item.samples = samples;
    const int rate = p.settings.audio->input.sampleRate;
    {
        std::unique_lock lock(p.mutex);
        if (wait)
            p.throwIfFailedLocked();
        if (!p.acceptingLocked(pts))
            return PushResult::Rejected;
        item.pts = pts - *p.sessionStart;
        // Drops only blocks that end at or before the session start. A block of 1024 samples at
        // 48000 Hz starting at -0.010 s ends at about +0.011 s, so it is kept and processAudio()
        // cuts its head.
        if (item.pts.seconds() + double(samples) / rate <= 0)
            return PushResult::Rejected;
        // A block larger than the whole allowance raises the limit to its own size, so it can
        // still enter once the queue holds no sound. With an allowance of 48000 samples, a block
        // of 60000 waits for an empty queue instead of forever.
        const qint64 limit = std::max<qint64>(samples, qint64(p.settings.maxQueuedAudioSeconds * rate));
        if (p.queuedAudioSamples + samples > limit) {
            if (!wait) {
                p.stats.audioSamplesBehind += samples;
                return PushResult::Behind;
            }
            p.room.wait(lock,
                [&] { return p.queuedAudioSamples + samples <= limit || p.failed || p.finishCalled || p.stopping; });
            p.throwIfFailedLocked();
            if (p.finishCalled || p.stopping)
                return PushResult::Rejected;
        }
        p.queuedAudioSamples += samples;
        p.queue.push_back(std::move(item));
    }
    p.wake.notify_one();
    return PushResult::Accepted;
}

RecordingWriter::PushResult RecordingWriter::tryPushVideo(
    const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format)
{
    return d->pushPicture(data, bytesPerLine, size, pts, format, false);
}

RecordingWriter::PushResult RecordingWriter::tryPushVideo(const QImage &image, MediaTime pts)
{
    const QImage bgra = asBgra(image);
    return d->pushPicture(bgra.constBits(), int(bgra.bytesPerLine()), bgra.size(), pts, PixelFormat::Bgra, false);
}

RecordingWriter::PushResult RecordingWriter::pushVideo(
    const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format)
{
    return d->pushPicture(data, bytesPerLine, size, pts, format, true);
}

RecordingWriter::PushResult RecordingWriter::pushVideo(const QImage &image, MediaTime pts)
{
    const QImage bgra = asBgra(image);
    return d->pushPicture(bgra.constBits(), int(bgra.bytesPerLine()), bgra.size(), pts, PixelFormat::Bgra, true);
}

// Queues the last converted picture again under a new time, without scaling it again. It does not
// wait for room, and returns Rejected while there is no earlier picture.
RecordingWriter::PushResult RecordingWriter::repeatLastVideoFrame(MediaTime pts)
{
    if (!d->videoEncoder)
        return PushResult::Rejected;
    std::lock_guard convert(d->convertMutex);
    if (!d->lastVideo)
        return PushResult::Rejected;
    Frame frame = d->lastVideo->ref();
    {
        std::lock_guard lock(d->mutex);
        if (!d->acceptingLocked(pts))
            return PushResult::Rejected;
        const qint64 encoderPts = (pts - *d->sessionStart).rescaled(d->videoTimeBase);
        // Also covers times before the session start: once a last picture exists, `lastVideoPts`
        // is 0 or more.
        if (encoderPts <= d->lastVideoPts) {
            ++d->stats.videoFramesRejected;
            return PushResult::Rejected;
        }
        if (d->queuedVideo >= std::max(1, d->settings.maxQueuedVideoFrames)) {
            ++d->stats.videoFramesBehind;
            return PushResult::Behind;
        }
        d->lastVideoPts = encoderPts;
        frame.setPts(encoderPts);
        ++d->queuedVideo;
        Item item;
        item.kind = Item::Kind::Video;
        item.frame = std::move(frame);
        d->queue.push_back(std::move(item));
    }
    d->wake.notify_one();
    return PushResult::Accepted;
}

RecordingWriter::PushResult RecordingWriter::tryPushAudio(const void *data, int samples, MediaTime pts)
{
    return d->pushSound(data, samples, pts, false);
}

RecordingWriter::PushResult RecordingWriter::pushAudio(const void *data, int samples, MediaTime pts)
{
    return d->pushSound(data, samples, pts, true);
}

// Appends the end marker behind what is already queued, so the worker encodes that first, then
// waits for the thread to end. Throws the worker's error if there was one, and a later call throws
// it again.
void RecordingWriter::finish()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->finishCalled) {
            d->throwIfFailedLocked();
            return;
        }
        d->finishCalled = true;
        d->queue.push_back(Item {});
    }
    d->wake.notify_one();
    // Wakes pushes that wait for room; they see `finishCalled` and return Rejected.
    d->room.notify_all();
    if (d->thread.joinable())
        d->thread.join();
    // Checked only after the join, since flushing the encoders and completing the file can fail
    // too.
    std::lock_guard lock(d->mutex);
    d->throwIfFailedLocked();
}

bool RecordingWriter::hasFailed() const
{
    std::lock_guard lock(d->mutex);
    return d->failed;
}

QString RecordingWriter::errorMessage() const
{
    std::lock_guard lock(d->mutex);
    return d->error;
}

RecordingWriter::Stats RecordingWriter::stats() const
{
    std::lock_guard lock(d->mutex);
    return d->stats;
}

std::optional<MediaTime> RecordingWriter::sessionStart() const
{
    std::lock_guard lock(d->mutex);
    return d->sessionStart;
}

// The worker's loop. Items are taken out under the lock but encoded without it, so callers can
// push during slow encoding. An exception ends the loop for good: it is stored for callers to see,
// and the queue is emptied.
void RecordingWriter::Private::run()
{
    startedAt = std::chrono::steady_clock::now();
    nextFlush = startedAt + settings.flushInterval;
    try {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                const auto ready = [this] { return !queue.empty() || stopping; };
                // With flushing on, the wait also ends at `nextFlush`, so packets already written
                // reach the file even when no more input comes.
                if (flushes())
                    wake.wait_until(lock, nextFlush, ready);
                else
                    wake.wait(lock, ready);
                if (stopping)
                    return;
                if (queue.empty()) {
                    // Nothing came in for a whole interval: what was written goes to the file.
                    lock.unlock();
                    // The lock is released first because flushIfDue() locks the same mutex for its
                    // statistics.
                    flushIfDue();
                    continue;
                }
                item = std::move(queue.front());
                queue.pop_front();
                if (item.kind == Item::Kind::Video)
                    --queuedVideo;
                else if (item.kind == Item::Kind::Audio)
                    queuedAudioSamples -= item.samples;
            }
            // Wakes all waiters, not one: picture and sound pushes share this condition but wait
            // for different limits, so a single wake-up could go to one that still has no room.
            room.notify_all();
            switch (item.kind) {
            case Item::Kind::Video:
                encodeVideo(item.frame);
                break;
            case Item::Kind::Audio:
                processAudio(item);
                break;
            case Item::Kind::Finish:
                finishEncoding();
                return;
            }
            // Needed here as well as after a timeout, because under steady input the wait finds an
            // item each time and never times out.
            flushIfDue();
        }
    } catch (const MediaError &e) {
        std::lock_guard lock(mutex);
        failed = true;
        error = e.userMessage();
        errorKind = e.kind();
        queue.clear();
    } catch (const std::exception &e) {
        std::lock_guard lock(mutex);
        failed = true;
        error = QString::fromUtf8(e.what());
        queue.clear();
    } catch (...) {
        std::lock_guard lock(mutex);
        failed = true;
        error = QStringLiteral("RecordingWriter: unknown failure");
        queue.clear();
    }
    qCWarning(lcMedia).noquote() << "writing" << settings.path << "failed:" << error;
    // Pushes waiting for room would otherwise sleep on, as no worker is left to make any; they now
    // find `failed` set and throw.
    room.notify_all();
}

// Fetches the packets the encoder has ready, which may be none or several for one frame sent.
// Video packets take the detour through writeVideoPacket() to get their duration.
void RecordingWriter::Private::drain(Encoder &encoder, int stream)
{
    Packet packet;
    while (encoder.receive(packet)) {
        if (stream == videoStream)
            writeVideoPacket(packet);
        else
            mux(packet, stream, encoder.timeBase());
    }
}

// The one place where packets reach the muxer, so the counts that flushIfDue() relies on are kept
// here.
void RecordingWriter::Private::mux(Packet &packet, int stream, Rational timeBase)
{
    bool &started = stream == videoStream ? videoStarted : audioPacketStarted;
    if (!started) {
        started = true;
        ++streamsStarted;
    }
    muxer->write(packet, stream, timeBase);
    ++packetsSinceFlush;
}

// Writes the previous packet with its duration set to the distance to this one, then holds this
// one. With decode times 0, 40 and 120 the first lasts 40 ticks and the second 80. Decode times
// are compared because presentation times can run backwards between packets when the encoder
// reorders pictures.
void RecordingWriter::Private::writeVideoPacket(Packet &packet)
{
    // A picture lasts until the next one. Its packet waits for that one, so that the
    // file never claims a length that a later fragment contradicts: a fragment starts
    // where the durations before it end.
    if (holdsVideo) {
        const qint64 gap = decodeTime(packet) - decodeTime(heldVideo);
        if (gap > 0 && decodeTime(heldVideo) != Packet::kNoTimestamp && decodeTime(packet) != Packet::kNoTimestamp)
            heldVideo.av()->duration = gap;
        writeHeldVideo();
    }
    std::swap(heldVideo, packet);
    holdsVideo = true;
}

void RecordingWriter::Private::writeHeldVideo()
{
    if (!holdsVideo)
        return;
    holdsVideo = false;
    // The last picture lasts one nominal frame.
    if (heldVideo.duration() <= 0)
        heldVideo.av()->duration
            = av_rescale_q(1, av::toAv(settings.video->encoder.frameRate.inverted()), av::toAv(videoTimeBase));
    mux(heldVideo, videoStream, videoTimeBase);
}

bool RecordingWriter::Private::flushes() const
{
    return settings.fragmented && settings.container != ContainerFormat::Wav && settings.flushInterval.count() > 0;
}

void RecordingWriter::Private::flushIfDue()
{
    if (!flushes())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextFlush)
        return;
    // Moved on before the returns below; if it stayed in the past, run() would wake again at once
    // and spin while the queue is empty.
    nextFlush = now + settings.flushInterval;
    if (packetsSinceFlush == 0)
        return;
    // The first flush writes the movie box, which carries each stream's start (the
    // sound's edit list): it waits for every stream, a few intervals at most.
    const int streams = (videoEncoder ? 1 : 0) + (audioEncoder ? 1 : 0);
    // With an interval of 1 s and sound that has not started, the checks at 1 s and 2 s are passed
    // over and the one at 3 s flushes anyway.
    if (!flushedOnce && streamsStarted < streams && now - startedAt < 3 * settings.flushInterval)
        return;
    muxer->flushFragment();
    flushedOnce = true;
    packetsSinceFlush = 0;
    std::lock_guard lock(mutex);
    ++stats.flushes;
}

void RecordingWriter::Private::encodeVideo(Frame &frame)
{
    videoEncoder->send(frame);
    frame.reset();
    drain(*videoEncoder, videoStream);
    std::lock_guard lock(mutex);
    ++stats.videoFramesWritten;
}

// Feeds the silence in pieces of at most 4096 samples, so a long gap needs no buffer of its full
// length: 10000 samples go in as 4096, 4096 and 1808. The caller adds the length to `audioEnd`.
void RecordingWriter::Private::pushInputSilence(qint64 samples)
{
    while (samples > 0) {
        const int chunk = int(std::min<qint64>(samples, 4096));
        silence.assign(size_t(chunk) * size_t(audioFrameBytes), 0);
        const uint8_t *plane = silence.data();
        resampler->push(&plane, chunk);
        samples -= chunk;
    }
}

// Places a block by comparing its start with `audioEnd`. Small deviations are ignored, so
// timestamp jitter causes no clicks; larger ones become silence or a cut.
void RecordingWriter::Private::processAudio(Item &item)
{
    const double inRate = settings.audio->input.sampleRate;
    const double outRate = audioEncoder->inputAudioFormat().sampleRate;
    const double start = item.pts.seconds();
    qint64 skip = 0; // input samples to cut from the head of this block
    if (!audioStarted) {
        audioStarted = true;
        if (start < 0) {
            // Rounded up so that no sample from before the session start remains: a start of
            // -0.010 s at 48000 Hz cuts 480 samples.
            skip = qint64(std::ceil(-start * inRate));
        } else {
            // The track starts later than the session: lead in with silence.
            const qint64 lead = std::llround(start * inRate);
            pushInputSilence(lead);
            audioEnd = double(lead) * outRate / inRate;
        }
    } else {
        // Positive means a gap, negative an overlap. With input at 44100 Hz, output at 48000 Hz
        // and `audioEnd` at 48000, a block at 1.1 s gives 52800 - 48000 = 4800, above the slack of
        // 1920, so 4410 input samples of silence are added. One at 0.95 s gives -2400 and loses
        // 2205 input samples.
        const double drift = start * outRate - audioEnd; // output samples
        const double slack = kAudioSlackSeconds * outRate;
        if (drift > slack) {
            const qint64 gap = std::llround(drift * inRate / outRate);
            pushInputSilence(gap);
            audioEnd += double(gap) * outRate / inRate;
        } else if (drift < -slack) {
            skip = std::llround(-drift * inRate / outRate);
        }
    }
    // If the cut covers the whole block, nothing is pushed and `audioEnd` stays, so the next block
    // is measured against the same end.
    if (skip < item.samples) {
        const uint8_t *plane = item.pcm.data() + size_t(skip) * size_t(audioFrameBytes);
        const int count = int(item.samples - skip);
        resampler->push(&plane, count);
        audioEnd += double(count) * outRate / inRate;
    }
    encodeAudio(false);
}

void RecordingWriter::Private::encodeAudio(bool final)
{
    const int frameSize = audioEncoder->frameSize();
    // An encoder without a fixed frame size reports 0 here; it then gets chunks of 1024 samples.
    const int chunk = frameSize > 0 ? frameSize : 1024;
    const Rational timeBase = audioEncoder->timeBase();
    Frame frame;
    while (resampler->pull(frame, chunk, final)) {
        const int count = frame.sampleCount();
        // Timestamps come from the running sample count, not from the callers' times, so they have
        // no holes; frames of 1024 get 0, 1024, 2048. This needs an encoder time base of one
        // sample.
        frame.setPts(audioEncoded);
        frame.setTimeBase(timeBase);
        audioEncoded += count;
        audioEncoder->send(frame);
        drain(*audioEncoder, audioStream);
        std::lock_guard lock(mutex);
        stats.audioSamplesWritten += count;
    }
}

// The order matters within each track: the resampler's remainder goes to the encoder before its
// end of stream, and the encoder is drained before the muxer finishes. The held picture is written
// last because no later one will release it.
void RecordingWriter::Private::finishEncoding()
{
    if (audioEncoder) {
        resampler->flush();
        encodeAudio(true);
        audioEncoder->sendEndOfStream();
        drain(*audioEncoder, audioStream);
    }
    if (videoEncoder) {
        videoEncoder->sendEndOfStream();
        drain(*videoEncoder, videoStream);
        writeHeldVideo();
    }
    muxer->finish();
}

} // namespace ombrix::media
