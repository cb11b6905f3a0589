/*
 * Gives a rendered video its soundtrack, by copying the recording's AAC packets where the cut
 * allows it and by mixing the plan's sources through a filter graph otherwise.
 * composeTimelineAudio tries the packet cut first and falls back to the mix when there is none.
 * The mix pulls blocks from one reader per source, pushes them into the graph in plan order and
 * hands the graph's output to a SoundtrackMuxer. The video is not encoded again when packets are
 * copied. If an exception ends the work, the output file is removed.
 */
#include "media/TimelineAudioComposer.h"

#include "media/AudioReader.h"
#include "media/FilterGraph.h"
#include "media/Libav_p.h"
#include "media/SoundtrackMuxer_p.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace ombrix::media {

namespace {

constexpr int kRate = TimelineAudioPlan::kSampleRate;

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
}

Muxer::Options mp4Options()
{
    Muxer::Options options;
    options.format = ContainerFormat::Mp4;
    options.faststart = true;
    return options;
}

// The recording's AAC packets from `sourceStart` for `duration`, when that cut lies
// on packet boundaries at both ends; nothing otherwise.
struct PacketCut {
    int stream = -1;
    qint64 first = 0; // stream time base
    // Exclusive end of the cut, in the same units as `first`.
    qint64 last = 0;
};

std::optional<PacketCut> packetCut(const TimelineAudioPlan::Passthrough &pass)
{
    Demuxer demuxer(pass.path);
    const int stream = demuxer.bestStream(MediaKind::Audio);
    if (stream < 0 || demuxer.stream(stream).codecName != QLatin1String("aac"))
        return std::nullopt;
    const Rational tb = demuxer.stream(stream).timeBase;
    if (!tb.isValid())
        return std::nullopt;
    // With a time base of 1/48000, a source start of 0.064 s gives 3072, which is a packet start
    // when packets of 1024 samples begin at 0.
    const qint64 first = std::llround(pass.sourceStart * tb.den / tb.num);
    const qint64 last = std::llround((pass.sourceStart + pass.duration) * tb.den / tb.num);
    demuxer.selectOnly({ stream });
    Packet packet;
    bool startFound = false;
    qint64 end = std::numeric_limits<qint64>::min();
    while (demuxer.read(packet)) {
        // Without a time stamp the packet cannot be compared with the cut, so the plan is mixed
        // instead.
        if (packet.pts() == Packet::kNoTimestamp)
            return std::nullopt;
        if (packet.pts() == first)
            startFound = true;
        // `end` is the furthest time covered so far. Reading stops once the cut's end is reached,
        // so the rest of a long recording is not scanned.
        end = std::max(end, packet.pts() + packet.duration());
        if (end >= last)
            break;
    }
    // The start has to match a packet exactly, while the end only has to be covered:
    // copyPassthrough shortens the last packet when it reaches beyond.
    if (!startFound || end < last)
        return std::nullopt;
    return PacketCut { stream, first, last };
}

// Copies the video and the recording's packets [first, last), shifted to start at 0.
// The packet before the cut goes along (its time below 0) so the decoder is primed
// and the container trims it away.
void copyPassthrough(const QString &videoPath, const TimelineAudioPlan::Passthrough &pass, const PacketCut &cut,
    const QString &outputPath, const std::stop_token &stop)
{
    Demuxer video(videoPath);
    const int videoIn = video.bestStream(MediaKind::Video);
    video.selectOnly({ videoIn });
    Demuxer audio(pass.path);
    audio.selectOnly({ cut.stream });
    Muxer muxer(outputPath, mp4Options());
    // Both streams must be added before the header is written.
    const int videoOut = muxer.addStream(video, videoIn);
    const int audioOut = muxer.addStream(audio, cut.stream);
    muxer.writeHeader();
    const Rational audioTb = audio.stream(cut.stream).timeBase;
    VideoPacketCopy copy(video, videoIn, muxer, videoOut);

    Packet packet;
    std::optional<Packet> previous;
    while (audio.read(packet)) {
        throwIfStopped(stop);
        const qint64 pts = packet.pts();
        if (pts < cut.first) {
            // Each earlier packet replaces the one before, so only the last packet ahead of the
            // cut is left. The moved-from packet is made anew before the next read.
            previous.emplace(std::move(packet));
            packet = Packet();
            continue;
        }
        if (pts >= cut.last)
            break;
        if (previous) {
            // The priming packet is used only when it ends exactly at the cut. For a cut at 3072,
            // a packet at 2048 lasting 1024 is written at -1024.
            if (previous->pts() + previous->duration() == cut.first) {
                previous->shiftTimestamps(-cut.first);
                muxer.write(*previous, audioOut, audioTb);
            }
            previous.reset();
        }
        // Compared in source time, before the shift. With the cut's end at 7872, a packet at 7168
        // lasting 1024 is shortened to 704.
        if (pts + packet.duration() > cut.last)
            packet.av()->duration = cut.last - pts;
        packet.shiftTimestamps(-cut.first);
        const double at = double(pts - cut.first) * audioTb.toDouble();
        muxer.write(packet, audioOut, audioTb);
        // Video is copied up to the time of the sound packet just written, which keeps the two
        // streams interleaved in the file.
        copy.upTo(at);
    }
    // The video may go on after the last sound packet; the remainder is copied before the file is
    // finished.
    copy.rest();
    muxer.finish();
}

// Runs the plan's graph in process: each source decoded from its start at 48 kHz in
// its own channel count, fed in the order of plan time so little is buffered.
void mixThroughGraph(
    const QString &videoPath, const TimelineAudioPlan &plan, SoundtrackMuxer &muxer, const std::stop_token &stop)
{
    const TimelineAudioGraph graph = timelineAudioGraph(plan);
    struct Feed {
        std::unique_ptr<AudioReader> reader;
        AudioFormat format;
        double start = 0; // plan time of its first sample
        // Samples per channel fed so far, which is also the time stamp of the next frame.
        qint64 fed = 0;
        // The most samples to feed; reaching it counts as the end of the input.
        qint64 limit = 0;
        bool ended = false;
    };
    // `feeds`, `inputs` and the graph's input names share one order, sources first and the click
    // sound last. The index of a feed is the graph input it is pushed to.
    std::vector<Feed> feeds;
    std::vector<FilterGraph::Input> inputs;
    for (qsizetype i = 0; i < plan.sources.size(); ++i) {
        const TimelineAudioPlan::Source &source = plan.sources[i];
        Feed feed;
        // A mono source stays mono and any other channel count is read as stereo, so no feed has
        // more than two channels.
        feed.format = AudioFormat { kRate, source.channels == 1 ? 1 : 2, SampleFormat::Float };
        feed.reader = std::make_unique<AudioReader>(source.path, feed.format, source.sourceStart, true);
        feed.start = source.start;
        // A little beyond the trimmed length, so that the graph's own cut decides.
        feed.limit = TimelineAudioPlan::samplesAt(source.duration) + kRate / 10;
        inputs.push_back(FilterGraph::Input::audio(feed.format, Rational { 1, kRate }, graph.inputNames[i]));
        feeds.push_back(std::move(feed));
    }
    if (plan.hasClicks()) {
        Feed feed;
        feed.format = AudioFormat { kRate, 1, SampleFormat::Float };
        feed.reader = std::make_unique<AudioReader>(plan.clickSoundPath, feed.format);
        // With a start of -1, the first second of the click sound sorts ahead of sources that
        // start at 0 or later.
        feed.start = -1; // fed first, whole
        feed.limit = std::numeric_limits<qint64>::max();
        inputs.push_back(FilterGraph::Input::audio(feed.format, Rational { 1, kRate }, graph.inputNames.last()));
        feeds.push_back(std::move(feed));
    }
    FilterGraph filter(graph.description, inputs,
        { FilterGraph::Output::audio(
            AudioFormat { kRate, TimelineAudioPlan::kChannels, SampleFormat::Float }, QStringLiteral("mixout")) },
        1);

    Frame out;
    // Empties the graph after every push, so that finished sound goes to the muxer instead of
    // gathering in the graph.
    auto drain = [&] {
        while (filter.pull(0, out))
            muxer.writeAudio(reinterpret_cast<const float *>(out.data(0)), out.sampleCount());
    };
    constexpr int kBlock = 4096;
    // Room for a full block in stereo, the widest format a feed can have.
    std::vector<float> buffer(size_t(kBlock) * 2);
    for (;;) {
        throwIfStopped(stop);
        Feed *next = nullptr;
        int nextIndex = -1;
        for (size_t i = 0; i < feeds.size(); ++i) {
            Feed &feed = feeds[i];
            if (feed.ended)
                continue;
            const double at = feed.start + double(feed.fed) / kRate;
            // The feed that is furthest behind in plan time goes next, and on a tie the earlier
            // one. With sources at 0 s and 2 s, the first is fed up to 2 s before the second gets
            // its first block.
            if (!next || at < next->start + double(next->fed) / kRate) {
                next = &feed;
                nextIndex = int(i);
            }
        }
        if (!next)
            break;
        // At the limit `want` is 0, so the reader is not called and the feed is closed below.
        const int want = int(std::min<qint64>(kBlock, next->limit - next->fed));
        const int got = want > 0 ? next->reader->read(buffer.data(), want) : 0;
        if (got <= 0) {
            // `ended` makes sure the graph hears of the end once for each input. Releasing the
            // reader here means finished sources do not stay open for the rest of the mix.
            next->ended = true;
            next->reader.reset();
            filter.pushEnd(nextIndex);
        } else {
            Frame frame = Frame::audio(got, next->format);
            std::memcpy(frame.data(0), buffer.data(), size_t(got) * size_t(next->format.channels) * sizeof(float));
            // Times count from the source's own first sample, in samples. The plan start is not
            // added here; it only decides the feeding order.
            frame.setPts(next->fed);
            frame.setTimeBase(Rational { 1, kRate });
            next->fed += got;
            filter.push(nextIndex, frame);
        }
        drain();
    }
    drain();
    Q_UNUSED(videoPath);
}

} // namespace

bool composeTimelineAudio(
    const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath, std::stop_token stop)
{
    // Decided before the old output is touched, so a plan without sound leaves an existing file in
    // place.
    if (!plan.hasAudio())
        return false;
    throwIfStopped(stop);
    QFile::remove(outputPath);
    try {
        if (plan.passthrough) {
            const std::optional<PacketCut> cut = packetCut(*plan.passthrough);
            if (cut) {
                // copyPassthrough uses the video stream index without a check, so a file without
                // video has to be turned away here.
                if (Demuxer(renderedVideoPath).bestStream(MediaKind::Video) < 0)
                    return false;
                copyPassthrough(renderedVideoPath, *plan.passthrough, *cut, outputPath, stop);
                return true;
            }
        }
        std::unique_ptr<SoundtrackMuxer> muxer = SoundtrackMuxer::open(renderedVideoPath, outputPath);
        if (!muxer)
            return false;
        mixThroughGraph(renderedVideoPath, plan, *muxer, stop);
        // A last check before the file is completed; a stop seen here still ends in the removal
        // below.
        throwIfStopped(stop);
        muxer->finish();
    } catch (...) {
        // The muxer belongs to the try block, so it is destroyed before its file is removed.
        QFile::remove(outputPath);
        throw;
    }
    return true;
}

} // namespace ombrix::media
