#include "media/MediaProbe.h"

#include "media/Demuxer.h"
#include "media/Libav_p.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace ombrix::media {

namespace {

// How much of a stream the file really holds: the time of its first sample whose data
// lies past the end of the file, or nothing when every sample is there.
std::optional<double> completeEnd(AVStream *stream, qint64 fileSize)
{
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry && entry->pos + entry->size > fileSize) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            return std::max(0.0, double(entry->timestamp - start) * av_q2d(stream->time_base));
        }
    }
    return std::nullopt;
}

// Whether the file ends inside one of its top-level boxes. A cut inside a fragment's
// header leaves none of that fragment's samples in the index, so the index alone
// cannot tell such a file from a complete one. A finished fragmented file ends with
// the box that says where its fragment index starts, which answers without a walk.
bool endsInsideABox(const QString &path, qint64 fileSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uchar header[16];
    const auto readAt = [&](qint64 at, qint64 bytes) {
        return file.seek(at) && file.read(reinterpret_cast<char *>(header), bytes) == bytes;
    };
    if (fileSize >= 16 && readAt(fileSize - 16, 16) && qFromBigEndian<quint32>(header) == 16
        && std::memcmp(header + 4, "mfro", 4) == 0) {
        const quint32 indexBytes = qFromBigEndian<quint32>(header + 12);
        if (indexBytes >= 16 && indexBytes <= quint64(fileSize) && readAt(fileSize - indexBytes, 8)
            && qFromBigEndian<quint32>(header) == indexBytes && std::memcmp(header + 4, "mfra", 4) == 0)
            return false;
    }
    qint64 at = 0;
    while (at < fileSize) {
        if (fileSize - at < 8 || !readAt(at, 8))
            return true;
        quint64 size = qFromBigEndian<quint32>(header);
        if (size == 1) {
            // A 64-bit size follows the type.
            if (fileSize - at < 16 || !readAt(at + 8, 8))
                return true;
            size = qFromBigEndian<quint64>(header);
            if (size < 16)
                return false; // not a box structure this can judge
        } else if (size == 0) {
            return false; // the box runs to the end of the file
        } else if (size < 8) {
            return false;
        }
        if (size > quint64(fileSize - at))
            return true;
        at += qint64(size);
    }
    return false;
}

std::optional<double> usable(std::optional<double> seconds)
{
    if (seconds && std::isfinite(*seconds) && *seconds > 0)
        return seconds;
    return std::nullopt;
}

} // namespace

std::optional<MediaInfo> MediaProbe::probe(const QString &path)
{
    try {
        Demuxer demuxer(path);
        MediaInfo info;
        const int video = demuxer.bestStream(MediaKind::Video);
        const int audio = demuxer.bestStream(MediaKind::Audio);
        if (video >= 0) {
            const StreamInfo &s = demuxer.stream(video);
            info.hasVideo = true;
            info.videoCodec = s.codecName;
            info.naturalSize = s.displaySize();
            info.displayTransform = s.displayTransform;
            info.nominalFrameRate = s.nominalFrameRate.isValid() ? s.nominalFrameRate.toDouble() : 0;
            info.averageFrameRate = s.averageFrameRate.isValid() ? s.averageFrameRate.toDouble() : 0;
        }
        if (audio >= 0) {
            const StreamInfo &s = demuxer.stream(audio);
            info.hasAudio = true;
            info.audioCodec = s.codecName;
            info.audioChannels = s.channels;
            info.audioSampleRate = s.sampleRate;
        }
        info.fragmented = demuxer.isFragmentedMp4();
        std::optional<double> duration = demuxer.durationSeconds();

        if (demuxer.isMp4Family()) {
            const qint64 fileSize = QFileInfo(path).size();
            std::optional<double> playable;
            for (const int index : { video, audio }) {
                if (index < 0)
                    continue;
                AVStream *stream = demuxer.av()->streams[index];
                const std::optional<double> cut = completeEnd(stream, fileSize);
                const std::optional<double> end = cut ? cut : demuxer.stream(index).durationSeconds;
                if (cut)
                    info.truncated = true;
                if (end && (!playable || *end > *playable))
                    playable = end;
            }
            if (info.fragmented && !info.truncated && endsInsideABox(path, fileSize))
                info.truncated = true;
            if (info.truncated) {
                // An interrupted plain MP4 has no usable length; a fragmented one plays
                // up to its last complete sample.
                duration = info.fragmented ? playable : std::nullopt;
            }
        }
        info.durationSeconds = usable(duration);
        return info;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace ombrix::media
