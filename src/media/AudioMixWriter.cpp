/*
 * Builds an export's soundtrack block by block and joins it to the rendered video. Each timeline
 * piece pulls summed sources from the mixer, is retimed if its speed asks for it, and goes to the
 * sink, which adds the clicks, enforces the total length and feeds the muxer. The sink only counts
 * forward, so pieces must be rendered in output order and each must deliver its full length. Two
 * further functions move a finished soundtrack between files by copying packets, without decoding.
 * Outputs are removed when an exception interrupts their writing.
 */
#include "media/AudioMixWriter.h"

#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/FilterGraph.h"
#include "media/Libav_p.h"
#include "media/MediaError.h"
#include "media/SoundtrackMuxer_p.h"
#include "media/TimelineAudioPlan.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ombrix::media {

namespace {

constexpr int kRate = TimelineAudioPlan::kSampleRate;
constexpr int kChannels = TimelineAudioPlan::kChannels;
constexpr int kBlock = 4096;
// Sources, retimer and muxer all exchange this one format, so block offsets are simply samples
// times channels.
constexpr AudioFormat kMixFormat { kRate, kChannels, SampleFormat::Float };

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
}

// One source on the plan's sample axis, read forward as the mix advances.
struct Lane {
    // Points into the plan given to the mixer, which must outlive it.
    const TimelineAudioPlan::Source *source = nullptr;
    // The lane covers the half-open range [begin, end) in plan samples.
    qint64 begin = 0;
    qint64 end = 0;
    std::unique_ptr<AudioReader> reader;
    qint64 position = 0; // plan sample the reader delivers next
    // Set when the file ran out before `end`. It stops later blocks from asking the reader again,
    // until a jump back before `position` opens a new one.
    bool exhausted = false;
};

// Sums the sources into plan samples [at, at + count).
class SourceMixer {
public:
    explicit SourceMixer(const TimelineAudioPlan &plan)
    {
        for (const TimelineAudioPlan::Source &source : plan.sources) {
            Lane lane;
            lane.source = &source;
            lane.begin = TimelineAudioPlan::samplesAt(source.start);
            // A negative duration counts as zero, and a lane left without samples is not kept.
            lane.end = lane.begin + std::max<qint64>(0, TimelineAudioPlan::samplesAt(source.duration));
            if (lane.end > lane.begin)
                m_lanes.push_back(std::move(lane));
        }
        m_scratch.resize(size_t(kBlock) * kChannels);
    }

    // `out` receives `count` stereo samples and is overwritten, not added to. Sums are not
    // clipped, so they may exceed 1.0. Calls may jump in either direction, but only consecutive
    // ranges reuse an open reader.
    void mix(float *out, qint64 at, int count)
    {
        std::fill(out, out + size_t(count) * kChannels, 0.0f);
        for (Lane &lane : m_lanes) {
            // The overlap of the block with the lane: a lane over [1000, 6000) and a block of 4096
            // at 4096 give [4096, 6000).
            const qint64 from = std::max(at, lane.begin);
            const qint64 to = std::min(at + count, lane.end);
            if (from >= to || (lane.exhausted && from >= lane.position))
                continue;
            // A first use, a gap or a step back needs a reader at the exact sample. Steps back
            // occur when one piece's tail and the next one's lead cover the same samples. A lane
            // beginning at 48000 and asked for 72000 opens its file 0.5 s after `sourceStart`.
            if (!lane.reader || lane.position != from) {
                lane.exhausted = false;
                const double offset = double(from - lane.begin) / kRate;
                // The last argument makes a track that begins late deliver silence first, so its
                // sound keeps its place on the plan.
                lane.reader = std::make_unique<AudioReader>(
                    lane.source->path, kMixFormat, lane.source->sourceStart + offset, true);
                lane.position = from;
            }
            const float gain = float(lane.source->gain);
            qint64 done = from;
            while (done < to) {
                // The scratch buffer holds `kBlock` samples, so longer requests are split. The
                // reader may also return fewer than asked, hence the loop.
                const int want = int(std::min<qint64>(to - done, kBlock));
                const int got = lane.reader->read(m_scratch.data(), want);
                if (got <= 0) {
                    lane.exhausted = true; // the file ends early: silence from here
                    break;
                }
                float *target = out + size_t(done - at) * kChannels;
                for (size_t i = 0; i < size_t(got) * kChannels; ++i)
                    target[i] += gain * m_scratch[i];
                done += got;
            }
            // Where reading really stopped, which is before `to` if the file ended early.
            lane.position = done;
            // Closes the file as soon as its lane is used up, which keeps fewer files open on a
            // long timeline.
            if (lane.position >= lane.end)
                lane.reader.reset();
        }
    }

private:
    std::vector<Lane> m_lanes;
    std::vector<float> m_scratch;
};

// Takes the retimed sound, lays the clicks on it and hands it to the muxer, never
// more than the soundtrack's length.
class OutputSink {
public:
    OutputSink(const TimelineAudioPlan &plan, SoundtrackMuxer &muxer)
        : m_muxer(muxer)
        , m_total(std::max<qint64>(1, plan.outputSamples))
    {
        // The click is decoded once, in mono, with its gain already applied. Times before zero
        // move to the start, and sorting lets `write` stop at the first click past its block.
        if (plan.hasClicks()) {
            AudioReader reader(plan.clickSoundPath, AudioFormat { kRate, 1, SampleFormat::Float });
            m_click = reader.readAllFloat();
            for (float &sample : m_click)
                sample *= float(plan.clickGain);
            for (double t : plan.clickTimes)
                m_clicks.push_back(std::max<qint64>(0, TimelineAudioPlan::samplesAt(t)));
            std::sort(m_clicks.begin(), m_clicks.end());
        }
    }

    qint64 written() const { return m_written; }
    qint64 remaining() const { return m_total - m_written; }

    // Adds the clicks directly into `samples`, so the caller's buffer must be writable. Whatever
    // goes beyond the soundtrack's length is dropped.
    void write(float *samples, qint64 count)
    {
        count = std::min(count, remaining());
        if (count <= 0)
            return;
        const qint64 from = m_written;
        const qint64 to = from + count;
        const qint64 length = qint64(m_click.size());
        for (qint64 click : m_clicks) {
            if (click >= to)
                break;
            // A click may span blocks: one of 500 samples at 4000 puts 96 samples into the block
            // [0, 4096) and the other 404, from `m_click[96]` on, into the next. Overlapping
            // clicks add up.
            if (click + length <= from)
                continue;
            for (qint64 s = std::max(from, click); s < std::min(to, click + length); ++s) {
                const float value = m_click[size_t(s - click)];
                samples[size_t(s - from) * kChannels] += value;
                samples[size_t(s - from) * kChannels + 1] += value;
            }
        }
        m_muxer.writeAudio(samples, int(count));
        m_written = to;
    }

    // Goes through `write`, so clicks are heard over silent stretches too.
    void writeSilence(qint64 count)
    {
        std::vector<float> silence(size_t(kBlock) * kChannels, 0.0f);
        while (count > 0) {
            const qint64 n = std::min<qint64>(count, kBlock);
            // Cleared on each turn because `write` may have left click samples in the buffer.
            std::fill(silence.begin(), silence.end(), 0.0f);
            write(silence.data(), n);
            count -= n;
        }
    }

private:
    SoundtrackMuxer &m_muxer;
    qint64 m_total = 0;
    qint64 m_written = 0;
    std::vector<float> m_click;
    std::vector<qint64> m_clicks;
};

// Plays one piece at its speed into the sink, exactly its output sample count.
void renderPiece(const PieceSamples &piece, SourceMixer &sources, OutputSink &sink, const std::stop_token &stop)
{
    const qint64 target = piece.outputEnd - piece.outputStart;
    qint64 produced = 0;
    qint64 skip = piece.skip;
    std::vector<float> block(size_t(kBlock) * kChannels);
    // Drops `skip` samples from the head of the piece's output, then passes on no more than the
    // target. With skip 1000 and target 3000, a first block of 4096 loses 1000, delivers 3000 and
    // leaves 96 unused.
    auto emit = [&](float *samples, qint64 count) {
        if (skip > 0) {
            const qint64 dropped = std::min(skip, count);
            skip -= dropped;
            samples += dropped * kChannels;
            count -= dropped;
        }
        const qint64 n = std::min(count, target - produced);
        if (n > 0) {
            sink.write(samples, n);
            produced += n;
        }
    };

    std::unique_ptr<FilterGraph> retimer;
    if (piece.retimed())
        retimer = std::make_unique<FilterGraph>(atempoChain(piece.speed),
            std::vector { FilterGraph::Input::audio(kMixFormat, Rational { 1, kRate }) },
            std::vector { FilterGraph::Output::audio(kMixFormat) }, 1);
    Frame frame;
    auto drain = [&] {
        while (retimer->pull(0, frame)) {
            frame.makeWritable(); // the clicks are added in place
            emit(reinterpret_cast<float *>(frame.data(0)), frame.sampleCount());
        }
    };

    // The retimer's own clock: it starts at 0 for each piece and counts input samples, wherever
    // the piece lies on the plan.
    qint64 fed = 0;
    // Input begins `lead` samples before the piece and may run `tail` samples past it; the loop
    // ends once the target is met, so the tail is read only as far as needed.
    const qint64 from = piece.start - piece.lead;
    const qint64 to = piece.end + piece.tail;
    for (qint64 at = from; at < to && produced < target; at += kBlock) {
        throwIfStopped(stop);
        const int count = int(std::min<qint64>(kBlock, to - at));
        if (!retimer) {
            sources.mix(block.data(), at, count);
            emit(block.data(), count);
            continue;
        }
        Frame in = Frame::audio(count, kMixFormat);
        sources.mix(reinterpret_cast<float *>(in.data(0)), at, count);
        in.setPts(fed);
        in.setTimeBase(Rational { 1, kRate });
        fed += count;
        retimer->push(0, in);
        drain();
    }
    // The retimer holds samples back until it learns that its input has ended, so it is flushed if
    // the piece is still short.
    if (retimer && produced < target) {
        retimer->pushEnd(0);
        drain();
    }
    // Without this padding a short piece would pull all later ones forward, out of step with the
    // picture.
    if (produced < target)
        sink.writeSilence(target - produced);
}

} // namespace

bool AudioMixWriter::mix(
    const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath, std::stop_token stop)
{
    // Checked before the muxer is opened, so no output file exists when there is nothing to mix.
    if (!plan.hasAudio())
        return false;
    throwIfStopped(stop);
    std::unique_ptr<SoundtrackMuxer> muxer = SoundtrackMuxer::open(renderedVideoPath, outputPath);
    if (!muxer)
        return false;
    try {
        SourceMixer sources(plan);
        OutputSink sink(plan, *muxer);
        for (const PieceSamples &piece : pieceSamples(plan))
            renderPiece(piece, sources, sink, stop);
        throwIfStopped(stop);
        // Fills up to the full length after the last piece; clicks that fall there are still laid
        // on.
        sink.writeSilence(sink.remaining());
        muxer->finish();
    } catch (...) {
        // The muxer goes first so that its file is closed; Windows refuses to remove an open one.
        // The sink that refers to it was already destroyed when the exception left the block.
        muxer.reset();
        QFile::remove(outputPath);
        throw;
    }
    return true;
}

// Meant to be compared as a whole: a change in any part gives a different text. The library
// versions are those loaded at run time, not those of the headers.
QString nativeMixEncoding()
{
    return QStringLiteral("mix %1 aac %2 b/s %3 Hz %4 ch avcodec %5 avfilter %6 swresample %7")
        .arg(kNativeMixVersion)
        .arg(kSoundtrackBitRate)
        .arg(kRate)
        .arg(kChannels)
        .arg(avcodec_version())
        .arg(avfilter_version())
        .arg(swresample_version());
}

namespace {

// The output of `write`, removed when it throws.
template <typename Write> bool writeOrRemove(const QString &outputPath, Write write)
{
    try {
        return write();
    } catch (...) {
        // The exception has by now destroyed the locals of `write`, its muxer included, so the
        // file is no longer held open.
        QFile::remove(outputPath);
        throw;
    }
}

} // namespace

// The input is opened and checked before the guarded part, so an unreadable or silent file leaves
// whatever is at `trackPath` untouched.
bool keepAudioTrack(const QString &mixedPath, const QString &trackPath)
{
    Demuxer demuxer(mixedPath);
    const int in = demuxer.bestStream(MediaKind::Audio);
    if (in < 0)
        return false;
    return writeOrRemove(trackPath, [&] {
        // The loop below writes each packet it reads to the one output stream without looking at
        // its index, so the others must be deselected first.
        demuxer.selectOnly({ in });
        Muxer::Options options;
        options.format = ContainerFormat::M4a;
        Muxer muxer(trackPath, options);
        const int out = muxer.addStream(demuxer, in);
        // The header describes the streams, so they have to be added before it is written.
        muxer.writeHeader();
        const Rational timeBase = demuxer.stream(in).timeBase;
        Packet packet;
        while (demuxer.read(packet))
            muxer.write(packet, out, timeBase);
        muxer.finish();
        return true;
    });
}

bool muxWithAudioTrack(
    const QString &videoPath, const QString &trackPath, const QString &outputPath, std::stop_token stop)
{
    Demuxer video(videoPath);
    const int videoIn = video.bestStream(MediaKind::Video);
    Demuxer audio(trackPath);
    const int audioIn = audio.bestStream(MediaKind::Audio);
    if (videoIn < 0 || audioIn < 0)
        return false;
    throwIfStopped(stop);
    return writeOrRemove(outputPath, [&] {
        video.selectOnly({ videoIn });
        audio.selectOnly({ audioIn });
        Muxer::Options options;
        options.format = ContainerFormat::Mp4;
        options.faststart = true;
        Muxer muxer(outputPath, options);
        const int videoOut = muxer.addStream(video, videoIn);
        const int audioOut = muxer.addStream(audio, audioIn);
        muxer.writeHeader();
        VideoPacketCopy copy(video, videoIn, muxer, videoOut);
        const Rational timeBase = audio.stream(audioIn).timeBase;
        Packet packet;
        // Audio sets the pace: after each packet the video is copied up to the same time, which
        // interleaves the two. The stop token is looked at on the first packet and then on every
        // 256th.
        for (int n = 0; audio.read(packet); ++n) {
            if (n % 256 == 0)
                throwIfStopped(stop);
            // Decode time is preferred because files are interleaved in that order. It is taken
            // before the packet is handed over, so it does not depend on what `write` leaves in
            // it.
            const qint64 stamp = packet.dts() != Packet::kNoTimestamp ? packet.dts() : packet.pts();
            muxer.write(packet, audioOut, timeBase);
            // A stamp of 96000 at 1/48000 brings the video up to 2.0 s. Without a stamp the video
            // waits for the next packet that has one.
            if (stamp != Packet::kNoTimestamp)
                copy.upTo(double(stamp) * timeBase.toDouble());
        }
        throwIfStopped(stop);
        // Copies the video that lies beyond the last audio packet, or all of it when the track has
        // none.
        copy.rest();
        muxer.finish();
        return true;
    });
}

} // namespace ombrix::media
