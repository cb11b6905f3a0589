/*
 * Moves coded packets between files without encoding the pictures again: it joins video segments,
 * cuts a video at keyframes, and joins the parts of a recording, filling pauses in the sound with
 * encoded silence. Packets are shifted onto the output's timeline and go to a Muxer in the order
 * addStream, writeHeader, write, finish. The joins compare each input's codec parameters with the
 * first one's, since the output track carries only those, and remove their unfinished output on
 * failure. VideoSegmentsOpenedAhead shares opened demuxers between threads under a mutex, and the
 * join takes them out one by one. The probing functions bring files and encoders to one
 * VideoCoding form for comparison.
 */
#include "media/RecordingJoiner.h"

#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/Libav_p.h"
#include "media/Muxer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace ombrix::media {

namespace {

const AVCodecParameters *parameters(const Demuxer &demuxer, int stream)
{
    // The parameters belong to the demuxer, so the pointer is good only while that demuxer lives.
    return demuxer.av()->streams[stream]->codecpar;
}

bool sameExtradata(const uint8_t *a, int aSize, const uint8_t *b, int bSize)
{
    // Two empty headers are equal; testing the size first keeps null pointers away from memcmp.
    return aSize == bSize && (aSize == 0 || std::memcmp(a, b, size_t(aSize)) == 0);
}

// For H.264 the extradata holds the SPS and PPS. A joined track has one such header, so packets
// coded against another could not be decoded with it.
bool sameVideo(const AVCodecParameters *a, const AVCodecParameters *b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format
        && sameExtradata(a->extradata, a->extradata_size, b->extradata, b->extradata_size);
}

bool sameAudio(const AVCodecParameters *a, const AVCodecParameters *b)
{
    // Channels are compared by number, not by their layout.
    return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate
        && a->ch_layout.nb_channels == b->ch_layout.nb_channels
        && sameExtradata(a->extradata, a->extradata_size, b->extradata, b->extradata_size);
}

// One readable part of a recording; a stream index of -1 means the part gives no such stream.
// joinRecordingParts() also sets `audio` to -1 to leave out sound that does not fit.
struct OpenPart {
    Demuxer demuxer;
    double offsetSeconds = 0;
    int video = -1;
    int audio = -1;
};

// A silent AAC packet of the configuration in `audio`, or none when our encoder makes
// another configuration (its packets could not share the track).
std::optional<Packet> silentPacket(const AVCodecParameters *audio)
{
    if (audio->codec_id != AV_CODEC_ID_AAC || audio->sample_rate <= 0 || audio->ch_layout.nb_channels <= 0)
        return std::nullopt;
    try {
        AudioEncoderSettings settings;
        settings.sampleRate = audio->sample_rate;
        settings.channels = audio->ch_layout.nb_channels;
        settings.bitRate = audio->bit_rate > 0 ? audio->bit_rate : 192000;
        auto encoder = Encoder::openAudio(settings);
        const AVCodecContext *c = encoder->av();
        if (!sameExtradata(c->extradata, c->extradata_size, audio->extradata, audio->extradata_size))
            return std::nullopt;
        // An encoder without a fixed frame size reports 0; 1024 samples are sent then.
        const int samples = encoder->frameSize() > 0 ? encoder->frameSize() : 1024;
        AudioFormat format = encoder->inputAudioFormat();
        // The first packets carry the encoder's priming; a later one is plain silence.
        std::optional<Packet> chosen;
        int produced = 0;
        // An encoder may hold back its first output, so up to 8 frames go in until a third packet
        // comes out. If it never does, the result is none.
        for (int i = 0; i < 8 && !chosen; ++i) {
            Frame frame = Frame::audio(samples, format);
            av_samples_set_silence(
                frame.av()->extended_data, 0, samples, format.channels, AVSampleFormat(frame.av()->format));
            // Times count samples: with 1024 a frame, frame 2 starts at 2048.
            frame.setPts(qint64(i) * samples);
            frame.setTimeBase({ 1, audio->sample_rate });
            encoder->send(frame);
            Packet packet;
            while (encoder->receive(packet)) {
                if (++produced >= 3 && !chosen) {
                    chosen.emplace();
                    // Takes a reference to the packet's data, which therefore survives the reset()
                    // below.
                    av_packet_ref(chosen->av(), packet.av());
                }
                packet.reset();
            }
        }
        if (chosen) {
            // The duration is in samples, and joinRecordingParts() converts it from there. Side
            // data goes because it describes one place in the stream, while this packet is
            // repeated at many.
            chosen->av()->duration = samples;
            av_packet_free_side_data(chosen->av());
        }
        return chosen;
    } catch (const MediaError &) {
        // Failing to make silence does not fail the join; the pause is then left without packets.
        return std::nullopt;
    }
}

// The first decode time of `stream` in a part, in its time base.
std::optional<qint64> firstDts(const QString &path, int stream)
{
    if (stream < 0)
        return std::nullopt;
    // A demuxer of its own, so that looking ahead does not move the read position of the one the
    // join reads from.
    Demuxer peek(path);
    peek.selectOnly({ stream });
    Packet packet;
    if (!peek.read(packet))
        return std::nullopt;
    return packet.dts() != Packet::kNoTimestamp ? packet.dts() : packet.pts();
}

qint64 toMicroseconds(qint64 value, AVRational tb)
{
    // For example, 1024 ticks of 1/48000 s become 21333 µs.
    return av_rescale_q(value, tb, AVRational { 1, 1'000'000 });
}

// The SPS and PPS NAL units of an H.264 global header, in avcC form (an MP4's) or
// Annex B form (an encoder's): SPS first, then PPS, each without framing.
QList<QByteArray> parameterSetsOf(const uint8_t *data, int size)
{
    QList<QByteArray> sps, pps;
    if (!data || size <= 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char *>(data), size);
    auto add = [&](const QByteArray &nal) {
        if (nal.isEmpty())
            return;
        // The low five bits of a NAL unit's first byte are its type: 0x67 gives 7 (SPS), 0x68
        // gives 8 (PPS). Other units are left out.
        const int type = nal.at(0) & 0x1f;
        if (type == 7)
            sps.append(nal);
        else if (type == 8)
            pps.append(nal);
    };
    // An Annex B header starts with a zero byte, so a leading 1, the avcC version, tells the two
    // forms apart.
    if (bytes.at(0) == 1 && size >= 7) {
        // avcC: version, profile, compatibility, level, length size, SPS count, ...
        qsizetype at = 5;
        auto readSets = [&](int count) {
            for (int i = 0; i < count && at + 2 <= bytes.size(); ++i) {
                // Each set follows a big-endian 16-bit length: 00 1b means 27 bytes. A length that
                // runs past the end stops the reading, and the sets found so far are kept.
                const int length = (uint8_t(bytes.at(at)) << 8) | uint8_t(bytes.at(at + 1));
                at += 2;
                if (at + length > bytes.size())
                    return;
                add(bytes.mid(at, length));
                at += length;
            }
        };
        // The SPS count is in the low five bits (0xe1 means one), while the PPS count below is a
        // whole byte. `at` has moved past the count before readSets() starts.
        readSets(uint8_t(bytes.at(at++)) & 0x1f);
        if (at < bytes.size())
            readSets(uint8_t(bytes.at(at++)));
    } else {
        // Annex B: units behind 00 00 01 start codes (a leading zero belongs to a 4-byte code).
        qsizetype start = -1;
        for (qsizetype i = 0; i + 2 < bytes.size(); ++i) {
            if (bytes.at(i) == 0 && bytes.at(i + 1) == 0 && bytes.at(i + 2) == 1) {
                if (start >= 0) {
                    qsizetype end = i;
                    // A NAL unit does not end in a zero byte, so zeros here are padding or the
                    // first byte of a 4-byte start code.
                    while (end > start && bytes.at(end - 1) == 0)
                        --end;
                    add(bytes.mid(start, end - start));
                }
                // The unit begins behind the 3-byte code. With the loop's own step, i moves on by
                // three, past the code.
                start = i + 3;
                i += 2;
            }
        }
        // No start code follows the last unit, so it runs to the end of the data.
        if (start >= 0) {
            qsizetype end = bytes.size();
            while (end > start && bytes.at(end - 1) == 0)
                --end;
            add(bytes.mid(start, end - start));
        }
    }
    return sps + pps;
}

// Renames the finished join over `outputPath`; removes it when that fails.
void moveJoinedFile(const QString &temporary, const QString &outputPath, const char *caller)
{
    // std::rename replaces an existing file, which QFile::rename refuses to do. It works only
    // within one file system, which is why the temporary files are made in the output's directory.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(outputPath).constData()) != 0) {
        QFile::remove(temporary);
        throw MediaError(MediaError::Kind::Io,
            QStringLiteral("%1: cannot move the joined file to %2").arg(QLatin1String(caller), outputPath));
    }
}

VideoCoding codingOf(const AVCodecParameters *p)
{
    // A codec id that libavcodec does not know gives an empty name.
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(p->codec_id);
    return VideoCoding { descriptor ? QString::fromLatin1(descriptor->name) : QString(), QSize(p->width, p->height),
        parameterSetsOf(p->extradata, p->extradata_size) };
}

} // namespace

int VideoCoding::profile() const
{
    // Byte 0 of an SPS is the NAL header, byte 1 the profile, byte 2 the constraint flags and byte
    // 3 the level. 67 64 00 28 gives profile 100 and level 40. Relies on parameterSetsOf() putting
    // the SPS first; -1 when there is none.
    return !parameterSets.isEmpty() && parameterSets.first().size() > 3 ? uint8_t(parameterSets.first().at(1)) : -1;
}

int VideoCoding::level() const
{
    return !parameterSets.isEmpty() && parameterSets.first().size() > 3 ? uint8_t(parameterSets.first().at(3)) : -1;
}

// Describes an encoder's output as codingOf() describes a file's track. parameterSetsOf() strips
// the framing from both header forms, so the two results can be compared directly.
VideoCoding videoCoding(const Encoder &encoder)
{
    const AVCodecContext *c = encoder.av();
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(c->codec_id);
    return VideoCoding { descriptor ? QString::fromLatin1(descriptor->name) : QString(), QSize(c->width, c->height),
        parameterSetsOf(c->extradata, c->extradata_size) };
}

// Gives nothing for a file that cannot be opened, is not of the MP4 family, or holds anything but
// one H.264 track.
std::optional<SingleVideoTrack> probeSingleVideoTrack(const QString &path)
{
    try {
        Demuxer::Options options;
        options.analysis = Demuxer::Options::Analysis::Never;
        Demuxer demuxer(path, options);
        if (!demuxer.isMp4Family() || demuxer.streamCount() != 1)
            return std::nullopt;
        const AVStream *stream = demuxer.av()->streams[0];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->codecpar->codec_id != AV_CODEC_ID_H264)
            return std::nullopt;
        SingleVideoTrack track;
        track.coding = codingOf(stream->codecpar);
        // The sample index of the movie header: one entry per sample.
        AVStream *indexed = demuxer.av()->streams[0];
        const int entries = avformat_index_get_entries_count(indexed);
        track.frameCount = entries;
        const qint64 fileSize = QFileInfo(path).size();
        qint64 end = 0;
        // Finds the furthest byte that a sample needs. If the last one sits at 800 with 200 bytes
        // and the file has 900, then 1000 > 900 and samplesInFile is false, as it is for an empty
        // index.
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry *entry = avformat_index_get_entry(indexed, i);
            if (entry)
                end = std::max<qint64>(end, entry->pos + entry->size);
        }
        track.samplesInFile = entries > 0 && end <= fileSize;
        return track;
    } catch (const MediaError &) {
        return std::nullopt;
    }
}

VideoSegmentsOpenedAhead::VideoSegmentsOpenedAhead() = default;
VideoSegmentsOpenedAhead::~VideoSegmentsOpenedAhead() = default;

// Opens the file with the lock released, so that take() is not held up by disk reads. If two
// threads open the same path at once, the first to store its demuxer wins and the other's is
// closed.
void VideoSegmentsOpenedAhead::open(const QString &path)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_opened.count(path) != 0)
            return;
    }
    std::unique_ptr<Demuxer> opened;
    try {
        opened = std::make_unique<Demuxer>(path);
    } catch (const MediaError &) {
        return; // the join opens it again and says what is wrong
    }
    std::lock_guard lock(m_mutex);
    m_opened.emplace(path, std::move(opened));
}

// Hands the demuxer's ownership to the caller, so each one is taken once. Null means the caller
// has to open the file itself.
std::unique_ptr<Demuxer> VideoSegmentsOpenedAhead::take(const QString &path)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_opened.find(path);
    if (found == m_opened.end())
        return nullptr;
    std::unique_ptr<Demuxer> opened = std::move(found->second);
    m_opened.erase(found);
    return opened;
}

void joinVideoSegments(
    const std::vector<VideoSegmentFile> &segments, Rational frameRate, const QString &outputPath, std::stop_token stop)
{
    joinVideoSegments(segments, frameRate, outputPath, std::move(stop), nullptr);
}

void joinVideoSegments(const std::vector<VideoSegmentFile> &segments, Rational frameRate, const QString &outputPath,
    std::stop_token stop, VideoSegmentsOpenedAhead *ahead, JoinedFileWrite write)
{
    if (segments.empty())
        throw MediaError(MediaError::Kind::Other, QStringLiteral("joinVideoSegments: no segment"));
    if (frameRate.num <= 0 || frameRate.den <= 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("joinVideoSegments: no frame rate"));
    const QFileInfo target(outputPath);
    const bool inPlace = write == JoinedFileWrite::inPlace;
    // The random name keeps joins that run at once in one directory apart. When writing in place
    // there is no temporary file, and a failure removes `outputPath` itself.
    const QString temporary = inPlace
        ? outputPath
        : target.dir().filePath(
            QStringLiteral(".ombrix-join-%1.mp4").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto throwIfStopped = [&] {
        if (stop.stop_requested())
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("joinVideoSegments: stopped"));
    };
    try {
        if (segments.size() == 1) {
            throwIfStopped();
            // QFile::copy does not overwrite, so a file already there must go first. A single
            // segment is copied byte for byte, without checking its streams or its frame count.
            QFile::remove(temporary);
            if (!QFile::copy(segments.front().path, temporary))
                throw MediaError(MediaError::Kind::Io,
                    QStringLiteral("joinVideoSegments: cannot copy %1").arg(segments.front().path));
        } else {
            const auto opened = [ahead](const QString &path) {
                std::unique_ptr<Demuxer> demuxer = ahead ? ahead->take(path) : nullptr;
                return demuxer ? std::move(demuxer) : std::make_unique<Demuxer>(path);
            };
            // The first segment's file gives the track's parameters and its own packets.
            std::unique_ptr<Demuxer> firstFile = opened(segments.front().path);
            Demuxer &first = *firstFile;
            const int firstVideo = first.bestStream(MediaKind::Video);
            if (firstVideo < 0)
                throw MediaError(MediaError::Kind::Unsupported,
                    QStringLiteral("joinVideoSegments: %1 has no video").arg(first.path()));
            const AVCodecParameters *reference = parameters(first, firstVideo);

            Muxer::Options options;
            options.format = ContainerFormat::Mp4;
            options.faststart = true;
            Muxer muxer(temporary, options);
            const int out = muxer.addStream(first, firstVideo);
            muxer.writeHeader();
            // Read only after writeHeader(), as the container may choose another time base than
            // the one asked for.
            const AVRational outTb = av::toAv(muxer.streamTimeBase(out));

            // Starts are computed from the total frame count, so rounding does not add up over the
            // segments. With 60 frames before at 30/1, the segment starts at 2000000 µs.
            qint64 framesBefore = 0;
            std::optional<qint64> lastDts; // in outTb
            for (size_t k = 0; k < segments.size(); ++k) {
                throwIfStopped();
                // The first segment goes on using the demuxer that gave the track's parameters.
                // `file` owns each later one and closes it at the end of its turn.
                std::unique_ptr<Demuxer> file = k == 0 ? nullptr : opened(segments[k].path);
                Demuxer &part = k == 0 ? first : *file;
                const int video = part.bestStream(MediaKind::Video);
                if (video < 0 || !sameVideo(reference, parameters(part, video)))
                    throw MediaError(MediaError::Kind::Unsupported,
                        QStringLiteral("joinVideoSegments: %1 does not continue the video").arg(segments[k].path));
                part.selectOnly({ video });
                const AVRational tb = part.av()->streams[video]->time_base;
                // Where this segment starts on the joined timeline, in its own time base.
                const qint64 startUs = av_rescale_q(
                    framesBefore, AVRational { frameRate.den, frameRate.num }, AVRational { 1, 1'000'000 });
                // Set by a segment's first packet and then used for all its packets. With a time
                // base of 1/15360, a start of 2000000 µs is 30720; if the first packet is at 1024,
                // the shift is 29696.
                std::optional<qint64> shift;
                Packet packet;
                while (part.read(packet)) {
                    throwIfStopped();
                    if (!shift) {
                        // The segment's own origin: its first presentation time (0 for ours).
                        const qint64 base = packet.pts() != Packet::kNoTimestamp ? packet.pts() : 0;
                        shift = av_rescale_q(startUs, AVRational { 1, 1'000'000 }, tb) - base;
                    }
                    packet.shiftTimestamps(*shift);
                    if (packet.dts() != Packet::kNoTimestamp) {
                        // Compared in the output's time base, because two different times can
                        // round to the same tick there, and decode times have to increase.
                        const qint64 dts = av_rescale_q(packet.dts(), tb, outTb);
                        if (lastDts && dts <= *lastDts)
                            throw MediaError(MediaError::Kind::Unsupported,
                                QStringLiteral("joinVideoSegments: %1 overlaps the segment before it")
                                    .arg(segments[k].path));
                        lastDts = dts;
                    }
                    muxer.write(packet, out, av::fromAv(tb));
                }
                // Uses the caller's count, not the packets read. Too small a count shows up as an
                // overlap in the next segment; too large a one leaves a gap.
                framesBefore += segments[k].frames;
            }
            muxer.finish();
        }
    } catch (...) {
        // The muxer was destroyed on leaving the try block, so the file is closed before it is
        // removed.
        QFile::remove(temporary);
        throw;
    }
    if (!inPlace)
        moveJoinedFile(temporary, outputPath, "joinVideoSegments");
}

// Reads the file once and writes the segments one after another, with a single muxer open at a
// time. The caller's frame counts decide where to cut, and a cut works only where a keyframe
// begins. Segment files already written stay on disk when a later check throws.
void splitVideoAtKeyframes(const QString &path, Rational frameRate, const std::vector<VideoSegmentFile> &segments)
{
    if (segments.empty() || frameRate.num <= 0 || frameRate.den <= 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("splitVideoAtKeyframes: nothing to cut"));
    Demuxer demuxer(path);
    const int video = demuxer.bestStream(MediaKind::Video);
    if (video < 0)
        throw MediaError(
            MediaError::Kind::Unsupported, QStringLiteral("splitVideoAtKeyframes: %1 has no video").arg(path));
    demuxer.selectOnly({ video });
    const AVRational tb = demuxer.av()->streams[video]->time_base;
    // One tick of this time base is one frame.
    const AVRational frameTb { frameRate.den, frameRate.num };
    auto unsupported = [&](const QString &why) {
        return MediaError(
            MediaError::Kind::Unsupported, QStringLiteral("splitVideoAtKeyframes: %1: %2").arg(path, why));
    };

    size_t current = 0;
    qint64 start = 0; // first frame of the current segment
    qint64 written = 0; // packets in the current segment
    std::unique_ptr<Muxer> muxer;
    int out = -1;
    auto open = [&] {
        muxer = std::make_unique<Muxer>(segments[current].path, Muxer::Options {});
        out = muxer->addStream(demuxer, video);
        muxer->writeHeader();
        written = 0;
    };
    // The count is checked before finish(), so a segment with missing or extra packets never gets
    // its trailer.
    auto close = [&] {
        if (written != segments[current].frames)
            throw unsupported(QStringLiteral("segment %1 holds %2 of %3 frames")
                                  .arg(current)
                                  .arg(written)
                                  .arg(segments[current].frames));
        muxer->finish();
        muxer.reset();
    };
    open();
    Packet packet;
    while (demuxer.read(packet)) {
        if (packet.pts() == Packet::kNoTimestamp)
            throw unsupported(QStringLiteral("a packet without a presentation time"));
        // Container times are often rounded, so the nearest frame is taken: at 30/1 with a time
        // base of 1/1000, a time of 33 is 0.99 frames and counts as frame 1.
        const qint64 frame = av_rescale_q_rnd(packet.pts(), tb, frameTb, AV_ROUND_NEAR_INF);
        // With segments of 60 and 30 frames, the packet of frame 60 closes the first and opens the
        // second. The loop goes round again only to pass a segment of zero frames.
        while (current + 1 < segments.size() && frame >= start + segments[current].frames) {
            // The next segment must begin with its own keyframe, in decode order.
            if (frame != start + segments[current].frames || !packet.isKeyframe())
                throw unsupported(QStringLiteral("no keyframe at frame %1").arg(start + segments[current].frames));
            close();
            start += segments[current].frames;
            ++current;
            open();
        }
        // Also catches a picture that follows the keyframe in decode order but is shown before it:
        // it belongs to the segment already closed. In the last segment it catches surplus frames.
        if (frame < start || frame >= start + segments[current].frames)
            throw unsupported(QStringLiteral("frame %1 lies outside its segment").arg(frame));
        // Each segment's file starts at zero. For a start at frame 60, 30/1 and 1/15360, 30720
        // ticks are taken off.
        packet.shiftTimestamps(-av_rescale_q(start, frameTb, tb));
        muxer->write(packet, out, av::fromAv(tb));
        ++written;
    }
    // The last segment has no following keyframe to close it, so the end of the file does.
    close();
    if (current + 1 != segments.size())
        throw unsupported(QStringLiteral("the file ends before its last segment"));
}

// Parts that are missing, unreadable or without picture and sound are skipped, and the first
// usable one sets the output's tracks. Differing video makes the join fail, while sound that
// differs is only dropped from its part.
void joinRecordingParts(const std::vector<RecordingPart> &parts, const QString &outputPath)
{
    std::vector<OpenPart> open;
    for (const RecordingPart &part : parts) {
        if (!QFileInfo::exists(part.path))
            continue;
        try {
            OpenPart p { Demuxer(part.path), part.offsetSeconds };
            p.video = p.demuxer.bestStream(MediaKind::Video);
            p.audio = p.demuxer.bestStream(MediaKind::Audio);
            if (p.video < 0 && p.audio < 0)
                continue;
            open.push_back(std::move(p));
        } catch (const MediaError &) {
            // A part whose writer never wrote its first fragment has nothing to join.
        }
    }
    if (open.empty())
        throw MediaError(MediaError::Kind::Open, QStringLiteral("joinRecordingParts: no readable part"));

    // The reference stays good because `open` does not grow from here on.
    const OpenPart &first = open.front();
    for (size_t i = 1; i < open.size(); ++i) {
        OpenPart &p = open[i];
        if ((first.video < 0) != (p.video < 0)
            || (first.video >= 0 && !sameVideo(parameters(first.demuxer, first.video), parameters(p.demuxer, p.video))))
            throw MediaError(MediaError::Kind::Unsupported,
                QStringLiteral("joinRecordingParts: %1 does not continue the video of %2")
                    .arg(p.demuxer.path(), first.demuxer.path()));
        // Sound that cannot continue the first part's track is left out.
        if (first.audio < 0
            || (p.audio >= 0 && !sameAudio(parameters(first.demuxer, first.audio), parameters(p.demuxer, p.audio))))
            p.audio = -1;
    }

    const QFileInfo target(outputPath);
    const QString temporary
        = target.dir().filePath(QStringLiteral("ombrix-join-%1.mp4").arg(target.completeBaseName()));
    // The name depends only on the output's base name, so an earlier join may have left a file
    // there.
    QFile::remove(temporary);
    try {
        Muxer::Options options;
        options.format = ContainerFormat::Mp4;
        options.fragmented = true;
        Muxer muxer(temporary, options);
        const int outVideo = first.video >= 0 ? muxer.addStream(first.demuxer, first.video) : -1;
        const int outAudio = first.audio >= 0 ? muxer.addStream(first.demuxer, first.audio) : -1;
        // The display matrix has to be set before the header is written. The first part's applies
        // to the whole output.
        if (outVideo >= 0)
            muxer.setDisplayTransform(outVideo, first.demuxer.stream(first.video).displayTransform);
        muxer.writeHeader();

        std::optional<Packet> silence;
        AVRational audioTb { 1, 1 };
        qint64 audioFrame = 0;
        if (first.audio >= 0) {
            silence = silentPacket(parameters(first.demuxer, first.audio));
            audioTb = first.demuxer.av()->streams[first.audio]->time_base;
            // The length of one silent packet in audioTb. The 1024 has no effect on the output,
            // since nothing is filled in without `silence`.
            audioFrame = av_rescale_q(silence ? silence->duration() : 1024,
                AVRational { 1, parameters(first.demuxer, first.audio)->sample_rate }, audioTb);
        }

        // Ends of what was written, in microseconds on the joined timeline.
        std::optional<qint64> lastVideoUs, lastAudioUs;
        // The last decode times written, used to drop packets that do not move forward. The ends
        // in microseconds above serve to place the next part.
        std::optional<qint64> lastVideoOut, lastAudioOut; // in the output streams' time bases
        std::optional<qint64> nextAudioDts; // in audioTb

        for (size_t i = 0; i < open.size(); ++i) {
            OpenPart &p = open[i];
            qint64 shiftUs = qint64(std::llround(p.offsetSeconds * 1e6));
            // Keep the joined timestamps increasing: a part that would start before the
            // previous one ended waits for it.
            if (i > 0) {
                qint64 extra = 0;
                const auto considerStream = [&](int stream, const std::optional<qint64> &lastUs) {
                    if (stream < 0 || !lastUs)
                        return;
                    if (const auto dts = firstDts(p.demuxer.path(), stream)) {
                        const qint64 startUs
                            = toMicroseconds(*dts, p.demuxer.av()->streams[stream]->time_base) + shiftUs;
                        // If the earlier video ended at 5000000 µs and this part starts at
                        // 4990000, `extra` is 11000, so it starts 1 ms after that end. The larger
                        // need of the two streams moves both, which keeps picture and sound
                        // together.
                        if (startUs <= *lastUs)
                            extra = std::max(extra, *lastUs - startUs + 1000);
                    }
                };
                considerStream(p.video, lastVideoUs);
                considerStream(p.audio, lastAudioUs);
                shiftUs += extra;
            }
            std::vector<int> selected;
            if (p.video >= 0)
                selected.push_back(p.video);
            if (p.audio >= 0)
                selected.push_back(p.audio);
            // With the other streams left out, a packet that is not video must be the chosen
            // audio.
            p.demuxer.selectOnly(selected);
            bool firstAudioOfPart = true;
            Packet packet;
            while (p.demuxer.read(packet)) {
                const int index = packet.streamIndex();
                const bool isVideo = index == p.video;
                const AVRational tb = p.demuxer.av()->streams[index]->time_base;
                packet.shiftTimestamps(av_rescale_q(shiftUs, AVRational { 1, 1'000'000 }, tb));
                // Without a decode time a packet cannot be put in order, so it is left out.
                if (packet.dts() == Packet::kNoTimestamp)
                    continue;
                const int out = isVideo ? outVideo : outAudio;
                const AVRational outTb = av::toAv(muxer.streamTimeBase(out));

                // Only a part's first sound packet can follow a pause, and nextAudioDts counts in
                // audioTb, hence the equal time bases. With sound ended at 48000, this packet at
                // 51000 and frames of 1024, silence goes in at 48000 and 49024. The remaining 952
                // ticks are shorter than a frame and stay empty.
                if (!isVideo && firstAudioOfPart && silence && nextAudioDts && av_cmp_q(tb, audioTb) == 0) {
                    // Silence over the pause, so that the sound after it stays in place.
                    for (qint64 at = *nextAudioDts; at + audioFrame <= packet.dts(); at += audioFrame) {
                        Packet fill;
                        // Shares the silent data by reference. The muxer empties `fill`, and
                        // `silence` stays ready for the next round.
                        av_packet_ref(fill.av(), silence->av());
                        fill.av()->pts = fill.av()->dts = at;
                        fill.av()->duration = audioFrame;
                        const qint64 rescaled = av_rescale_q(at, audioTb, outTb);
                        if (lastAudioOut && rescaled <= *lastAudioOut)
                            continue;
                        muxer.write(fill, out, av::fromAv(audioTb));
                        lastAudioOut = rescaled;
                    }
                }
                if (!isVideo)
                    firstAudioOfPart = false;

                const qint64 rescaled = av_rescale_q(packet.dts(), tb, outTb);
                std::optional<qint64> &lastOut = isVideo ? lastVideoOut : lastAudioOut;
                // Drops a packet whose decode time is not later than the last one written, as
                // decode times in a track have to increase.
                if (lastOut && rescaled <= *lastOut)
                    continue;
                lastOut = rescaled;
                // A negative duration counts as zero. This and the lines below must come before
                // write(), which leaves the packet empty.
                const qint64 endUs = toMicroseconds(packet.dts() + std::max<qint64>(packet.duration(), 0), tb);
                std::optional<qint64> &lastUs = isVideo ? lastVideoUs : lastAudioUs;
                lastUs = std::max(lastUs.value_or(endUs), endUs);
                if (!isVideo)
                    nextAudioDts = av_rescale_q(packet.dts() + packet.duration(), tb, audioTb);
                muxer.write(packet, out, av::fromAv(tb));
            }
        }
        // Inside the try block, so that a trailer that cannot be written also removes the
        // temporary file.
        muxer.finish();
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    moveJoinedFile(temporary, outputPath, "joinRecordingParts");
}

} // namespace ombrix::media
