/*
 * Brings an outside video or sound file into the library as a take's movie and builds the record
 * for it. writeImportMovie() opens the source, lets planVideoImport() choose per track between
 * copying and encoding again, and then renames the file, copies it in blocks or runs a
 * MovieConverter. importMeasurement() probes a movie, and importedRecordingMeta() turns its
 * numbers into a record. Failures and a requested stop leave as exceptions. A conversion moves the
 * tracks it uses by one common start time, so that they stay in step.
 */
#include "library/VideoImport.h"

#include "library/LibraryError.h"
#include "library/LibraryLog.h"
#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/Muxer.h"
#include "media/Resampler.h"
#include "media/Scaler.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace ombrix::library {

namespace {

using media::MediaError;

bool copyableVideo(const QString &codec)
{
    return codec == QLatin1String("h264") || codec == QLatin1String("hevc");
}

bool copyableAudio(const QString &codec)
{
    return codec == QLatin1String("aac");
}

// Sample rates AAC carries in MP4.
bool isAacRate(int rate)
{
    for (const int r : { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000 }) {
        if (r == rate)
            return true;
    }
    return false;
}

int even(double value)
{
    // Rounds to the nearest even number, at least 2: 853.3 gives 854 (426.65 rounds to 427), and 0
    // gives 2. The H.264 encoder's picture size goes through here.
    return std::max(2, int(std::lround(value / 2)) * 2);
}

double streamStart(const media::StreamInfo &stream)
{
    // A missing or non-finite start counts as 0, so one odd track cannot spoil the common start.
    const double start = stream.startSeconds.value_or(0);
    return std::isfinite(start) ? start : 0;
}

// Passes on a rising fraction, once per percent.
class ProgressReporter {
public:
    void report(double fraction, const ImportProgress &progress)
    {
        if (!progress || !std::isfinite(fraction))
            return;
        // The fraction is cut down to a whole percent: 0.504 and 0.509 both give 50, and the
        // callback hears 0.5 once. A fraction that falls back, as interleaved tracks can cause, is
        // dropped by the next test.
        const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100);
        if (percent <= m_percent)
            return;
        m_percent = percent;
        progress(percent / 100.0);
    }

private:
    // Below 0, so that the first report of 0 percent gets through.
    int m_percent = -1;
};

// Copies `source` to the new file `destination` in blocks, with progress and stop.
void copyMovie(
    const QString &source, const QString &destination, const ImportProgress &progress, const std::stop_token &stop)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        throw LibraryError(LibraryError::Kind::copyFailed, source, input.errorString());
    QFile output(destination);
    // NewOnly makes the open fail when something is already at the destination, so an existing
    // file is not overwritten.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw LibraryError(LibraryError::Kind::copyFailed, destination, output.errorString());
    output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 total = input.size();
    qint64 copied = 0;
    ProgressReporter reporter;
    reporter.report(0, progress);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A stop is noticed between blocks, so at most one block of 1 MiB is still copied after
        // the request. Throwing leaves what was written so far at the destination.
        if (stop.stop_requested())
            throw LibraryError(LibraryError::Kind::cancelled, source, {});
        const qint64 read = input.read(block.data(), block.size());
        if (read < 0)
            throw LibraryError(LibraryError::Kind::copyFailed, source, input.errorString());
        if (read == 0)
            break;
        // A short write counts as a failure too, for instance when the disk fills up.
        if (output.write(block.constData(), read) != read)
            throw LibraryError(LibraryError::Kind::copyFailed, destination, output.errorString());
        copied += read;
        // A size of 0 would make the fraction a division by zero; such a file gets no report
        // beyond the first.
        if (total > 0)
            reporter.report(double(copied) / double(total), progress);
    }
    // QFile buffers its writes, so an error in the last bytes may first show here. Left to the
    // destructor, it would go unreported.
    if (!output.flush())
        throw LibraryError(LibraryError::Kind::copyFailed, destination, output.errorString());
}

// One source track that is decoded and encoded again.
struct Transcode {
    // Decoder and encoder are set together when the plan says transcode and stay null otherwise;
    // run() tests the decoder to learn whether there is anything to drain.
    std::unique_ptr<media::Decoder> decoder;
    std::unique_ptr<media::Encoder> encoder;
    int outputStream = -1;
};

// Writes a new MP4 from the tracks the plan names: packets of a copied track go straight to the
// muxer, those of a transcoded one through decoder, scaler or resampler, and encoder. The
// constructor adds the output streams and writes the header, then run() does the rest and is meant
// for one call. The demuxer and the progress callback are held by reference and must outlive the
// object.
class MovieConverter {
public:
    MovieConverter(media::Demuxer &demuxer, const ImportPlan &plan, const QString &source, const QString &destination,
        const ImportProgress &progress, std::stop_token stop)
        : m_source(source)
        , m_demuxer(demuxer)
        , m_progress(progress)
        , m_stop(std::move(stop))
        , m_plan(plan)
        , m_video(demuxer.bestStream(media::MediaKind::Video))
        , m_audio(demuxer.bestStream(media::MediaKind::Audio))
        , m_muxer(destination, media::Muxer::Options { media::ContainerFormat::Mp4, false, true })
    {
        std::vector<int> used;
        if (plan.video != ImportTrack::none)
            used.push_back(m_video);
        if (plan.audio != ImportTrack::none)
            used.push_back(m_audio);
        // Restricts reading to the tracks in use, so that run() does not receive packets of
        // subtitles or further sound tracks.
        m_demuxer.selectOnly(used);
        // The movie starts at 0: every track moves by the earliest start.
        m_start = std::numeric_limits<double>::infinity();
        for (const int index : used)
            m_start = std::min(m_start, streamStart(m_demuxer.stream(index)));
        // With no track in use the minimum is still infinity, which would ruin the timestamp
        // arithmetic. Otherwise starts of 0.50 s for the picture and 0.48 s for the sound give
        // 0.48, and the picture begins at 0.02 s.
        if (!std::isfinite(m_start))
            m_start = 0;

        if (plan.video == ImportTrack::copy)
            m_videoOut = m_muxer.addStream(m_demuxer, m_video);
        else if (plan.video == ImportTrack::transcode)
            openVideoTranscode();
        // Done for copied and transcoded pictures alike: the encoder gets them unrotated, so
        // without the tag a portrait video would lie on its side.
        if (m_videoOut >= 0)
            m_muxer.setDisplayTransform(m_videoOut, m_demuxer.stream(m_video).displayTransform);
        if (plan.audio == ImportTrack::copy)
            m_audioOut = m_muxer.addStream(m_demuxer, m_audio);
        else if (plan.audio == ImportTrack::transcode)
            openAudioTranscode();
        // Comes after the streams are added and the rotation is set, because an MP4 muxer needs to
        // know its tracks before the header is written.
        m_muxer.writeHeader();
    }

    void run()
    {
        media::Packet packet;
        const double length = m_demuxer.durationSeconds().value_or(0);
        while (m_demuxer.read(packet)) {
            if (m_stop.stop_requested())
                throw LibraryError(LibraryError::Kind::cancelled, m_source, {});
            const int index = packet.streamIndex();
            // Position within the movie as a fraction: pts 270000 at 1/90000 is 3 s, less a start
            // of 1 s is 2 s, and of a 10 s movie that makes 0.2. Packets without a timestamp are
            // still converted but not reported.
            if (m_progress && length > 0 && packet.pts() != media::Packet::kNoTimestamp) {
                const media::Rational timeBase = m_demuxer.stream(index).timeBase;
                if (timeBase.isValid())
                    m_reporter.report(
                        (double(packet.pts()) * timeBase.num / timeBase.den - m_start) / length, m_progress);
            }
            if (index == m_video)
                handle(packet, m_plan.video, m_videoTranscode, m_videoOut, true);
            else if (index == m_audio)
                handle(packet, m_plan.audio, m_audioTranscode, m_audioOut, false);
        }
        // Codecs hold frames back, so the end is passed down stage by stage: the decoder is told
        // first and emptied into the encoder, then the encoder is told and emptied into the muxer.
        // Ending the encoder earlier would lose the last frames.
        if (m_videoTranscode.decoder) {
            m_videoTranscode.decoder->sendEndOfStream();
            drainVideoDecoder();
            m_videoTranscode.encoder->sendEndOfStream();
            drainEncoder(m_videoTranscode);
        }
        if (m_audioTranscode.decoder) {
            m_audioTranscode.decoder->sendEndOfStream();
            drainAudioDecoder();
            // The resampler is made with the first decoded frame, so a track that yielded none has
            // nothing to flush.
            if (m_resampler) {
                m_resampler->flush();
                encodeAudio(true);
            }
            m_audioTranscode.encoder->sendEndOfStream();
            drainEncoder(m_audioTranscode);
        }
        // Last of all, once both encoders are empty: no packet can be added to a finished movie.
        m_muxer.finish();
    }

private:
    void openVideoTranscode()
    {
        const media::StreamInfo &stream = m_demuxer.stream(m_video);
        media::VideoEncoderSettings settings;
        settings.codec = media::VideoCodec::H264;
        // The stored picture with its pixel aspect applied; the display rotation stays a
        // tag of the track, as in the source.
        double width = stream.codedSize.width();
        // Stretches the width to square pixels: 720 x 576 with a pixel aspect of 16:15 becomes 768
        // x 576.
        if (stream.sampleAspectRatio.isValid())
            width *= stream.sampleAspectRatio.toDouble();
        settings.size = QSize(even(width), even(stream.codedSize.height()));
        m_videoSize = settings.size;
        const media::Rational rate
            = stream.averageFrameRate.isValid() ? stream.averageFrameRate : stream.nominalFrameRate;
        // A missing rate, or one above 240, is replaced by 30 for the encoder's settings. The
        // times of the frames still come from the source.
        settings.frameRate = rate.isValid() && rate.toDouble() <= 240 ? rate : media::Rational { 30, 1 };
        settings.quality = 18;
        m_videoTranscode.decoder = std::make_unique<media::Decoder>(m_demuxer, m_video);
        m_videoTranscode.encoder = media::EncoderFactory().openVideo(settings);
        m_videoTranscode.outputStream = m_muxer.addStream(*m_videoTranscode.encoder);
        m_videoOut = m_videoTranscode.outputStream;
    }

    void openAudioTranscode()
    {
        const media::StreamInfo &stream = m_demuxer.stream(m_audio);
        media::AudioEncoderSettings settings;
        // A rate outside the AAC list, such as 192000, becomes 48000; the resampler does the
        // conversion.
        settings.sampleRate = isAacRate(stream.sampleRate) ? stream.sampleRate : 48000;
        // Mono stays mono, and any other layout, such as six channels, is mixed to stereo.
        settings.channels = stream.channels == 1 ? 1 : 2;
        m_audioTranscode.decoder = std::make_unique<media::Decoder>(m_demuxer, m_audio);
        m_audioTranscode.encoder = media::Encoder::openAudio(settings);
        m_audioTranscode.outputStream = m_muxer.addStream(*m_audioTranscode.encoder);
        m_audioOut = m_audioTranscode.outputStream;
    }

    void handle(media::Packet &packet, ImportTrack track, Transcode &transcode, int output, bool video)
    {
        if (track == ImportTrack::copy) {
            const media::Rational timeBase = m_demuxer.stream(packet.streamIndex()).timeBase;
            // Converts the common start into ticks of this track: 0.5 s at a time base of 1/15360
            // is 7680 ticks, taken off the timestamps. An invalid time base would mean dividing by
            // zero, so the packet then keeps its times.
            if (timeBase.isValid())
                packet.shiftTimestamps(-qint64(std::llround(m_start * timeBase.den / timeBase.num)));
            m_muxer.write(packet, output, timeBase);
            return;
        }
        // The decoder is emptied after each packet it is sent. One packet can yield no frame or
        // several, and a decoder with waiting output may refuse further input.
        transcode.decoder->send(packet);
        if (video)
            drainVideoDecoder();
        else
            drainAudioDecoder();
    }

    void drainVideoDecoder()
    {
        media::Encoder &encoder = *m_videoTranscode.encoder;
        media::Frame frame;
        while (m_videoTranscode.decoder->receive(frame)) {
            const std::optional<double> seconds = frame.seconds();
            // A frame without a time cannot be placed in the movie and is dropped.
            if (!seconds)
                continue;
            // Times are counted from the common start, and a frame before it is moved to 0 rather
            // than given a negative time.
            const qint64 pts
                = media::MediaTime::fromSeconds(std::max(0.0, *seconds - m_start)).rescaled(encoder.timeBase());
            // In a time base of 1/30, frames at 0.100 s and 0.110 s both land on tick 3, and the
            // second is dropped. Frames that were moved to 0 meet the same test, so one of them
            // remains.
            if (m_lastVideoPts && pts <= *m_lastVideoPts)
                continue; // a frame must come after the one before
            m_lastVideoPts = pts;
            // A fresh frame each time, in the size and pixel format the encoder was opened with;
            // the scaler fills it from the decoded picture.
            media::Frame converted = media::Frame::video(m_videoSize, encoder.inputPixelFormat());
            m_scaler.convert(frame, converted);
            converted.setPts(pts);
            converted.setTimeBase(encoder.timeBase());
            encoder.send(converted);
            drainEncoder(m_videoTranscode);
        }
    }

    void drainAudioDecoder()
    {
        media::Frame frame;
        while (m_audioTranscode.decoder->receive(frame)) {
            // Built from the first decoded frame, whose format is the one really delivered. The
            // output side is what the encoder asks for.
            if (!m_resampler) {
                const media::AudioFormat output = m_audioTranscode.encoder->inputAudioFormat();
                m_resampler = std::make_unique<media::Resampler>(frame.audioFormat(), output);
                // Sound that starts after the movie keeps its place.
                const double lead = frame.seconds().value_or(m_start) - m_start;
                // Sound beginning 0.25 s after the common start gets 12000 samples of silence at
                // 48000 Hz. This is needed because encodeAudio() numbers samples from 0 and does
                // not look at the source's times.
                if (lead > 0 && std::isfinite(lead))
                    m_resampler->pushSilence(int(std::lround(lead * output.sampleRate)));
            }
            m_resampler->push(frame);
            encodeAudio(false);
        }
    }

    // Moves resampled sound to the encoder in chunks. `final` is true just for the call that
    // follows the resampler's flush, when no more input will come.
    void encodeAudio(bool final)
    {
        media::Encoder &encoder = *m_audioTranscode.encoder;
        // AAC encoders want frames of a fixed length; an encoder that reports none gets chunks of
        // 1024 samples.
        const int chunk = encoder.frameSize() > 0 ? encoder.frameSize() : 1024;
        media::Frame frame;
        while (m_resampler->pull(frame, chunk, final)) {
            // Times are a running sample count: chunks of 1024 get 0, 1024, 2048 and so on, which
            // leaves neither gaps nor overlaps between them.
            frame.setPts(m_audioSamples);
            frame.setTimeBase(encoder.timeBase());
            m_audioSamples += frame.sampleCount();
            encoder.send(frame);
            drainEncoder(m_audioTranscode);
        }
    }

    void drainEncoder(Transcode &transcode)
    {
        media::Packet packet;
        // Takes out whatever packets are ready. The encoder's time base goes along because the
        // output track may count in another one.
        while (transcode.encoder->receive(packet))
            m_muxer.write(packet, transcode.outputStream, transcode.encoder->timeBase());
    }

    QString m_source;
    media::Demuxer &m_demuxer;
    const ImportProgress &m_progress;
    std::stop_token m_stop;
    ProgressReporter m_reporter;
    ImportPlan m_plan;
    int m_video;
    int m_audio;
    media::Muxer m_muxer;
    // Seconds of source time that become 0 in the new movie.
    double m_start = 0;
    // Output track numbers, which differ from the source's when tracks are left out; -1 while a
    // track has no output.
    int m_videoOut = -1;
    int m_audioOut = -1;
    Transcode m_videoTranscode;
    Transcode m_audioTranscode;
    QSize m_videoSize;
    media::Scaler m_scaler;
    // Empty until the first frame is sent, so that a first time of 0 is accepted.
    std::optional<qint64> m_lastVideoPts;
    std::unique_ptr<media::Resampler> m_resampler;
    // Samples handed to the encoder so far, silence included, counted at the output rate.
    qint64 m_audioSamples = 0;
};

QString describePlan(const ImportPlan &plan)
{
    if (plan.copyFile)
        return QStringLiteral("copied as it is");
    auto word = [](ImportTrack track) {
        switch (track) {
        case ImportTrack::none:
            return QStringLiteral("none");
        case ImportTrack::copy:
            return QStringLiteral("copied");
        case ImportTrack::transcode:
            return QStringLiteral("transcoded");
        }
        return QString();
    };
    return QStringLiteral("video %1, sound %2").arg(word(plan.video), word(plan.audio));
}

} // namespace

std::optional<ImportPlan> planVideoImport(bool mp4FamilyContainer, const QString &videoCodec, const QString &audioCodec)
{
    // An empty codec name stands for a missing track; with both missing there is nothing to
    // import.
    if (videoCodec.isEmpty() && audioCodec.isEmpty())
        return std::nullopt;
    ImportPlan plan;
    if (!videoCodec.isEmpty())
        plan.video = copyableVideo(videoCodec) ? ImportTrack::copy : ImportTrack::transcode;
    if (!audioCodec.isEmpty())
        plan.audio = copyableAudio(audioCodec) ? ImportTrack::copy : ImportTrack::transcode;
    // A missing track does not stand in the way, so an MP4 holding just AAC sound is copied whole.
    // H.264 with MP3 in an MP4 gives a copied picture and transcoded sound, hence no whole copy.
    // H.264 with AAC in Matroska has both tracks copied, but into a new container.
    plan.copyFile = mp4FamilyContainer && plan.video != ImportTrack::transcode && plan.audio != ImportTrack::transcode;
    return plan;
}

void writeImportMovie(const QString &source, const QString &destination, const ImportProgress &progress,
    std::stop_token stop, bool moveSource)
{
    // Checked before the source is opened, so a stop requested beforehand creates no file.
    if (stop.stop_requested())
        throw LibraryError(LibraryError::Kind::cancelled, source, {});
    media::Demuxer demuxer(source);
    const int video = demuxer.bestStream(media::MediaKind::Video);
    const int audio = demuxer.bestStream(media::MediaKind::Audio);
    // A track that is not there has a negative index, which must not reach stream(); it goes in as
    // an empty codec name.
    const std::optional<ImportPlan> plan
        = planVideoImport(demuxer.isMp4Family(), video >= 0 ? demuxer.stream(video).codecName : QString(),
            audio >= 0 ? demuxer.stream(audio).codecName : QString());
    if (!plan)
        throw MediaError(MediaError::Kind::Unsupported,
            QStringLiteral("“%1” has no video or sound track.").arg(QFileInfo(source).fileName()));
    qCInfo(lcLibrary).noquote()
        << QStringLiteral("importing a %1 file: %2").arg(demuxer.formatName(), describePlan(*plan));
    if (plan->copyFile) {
        // Moving needs a free destination. If the rename does not work, the block copy below takes
        // over and the source stays where it is; it also stays after a conversion, whatever
        // moveSource says.
        if (moveSource && !QFileInfo::exists(destination) && QFile::rename(source, destination)) {
            QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // No ProgressReporter took part in the rename, so the end is reported here directly.
            if (progress)
                progress(1.0);
            return;
        }
        copyMovie(source, destination, progress, stop);
        return;
    }
    MovieConverter converter(demuxer, *plan, source, destination, progress, std::move(stop));
    converter.run();
    // Set once the converter has finished the movie, giving it the same owner-only access as a
    // copied or renamed one.
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

ImportMeasurement importMeasurement(const QString &path)
{
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
    const QString name = QFileInfo(path).fileName();
    if (!info)
        throw MediaError(MediaError::Kind::Open, QStringLiteral("“%1” couldn't be opened as media.").arg(name));
    if (!info->hasVideo && !info->hasAudio)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("“%1” has no video or sound track.").arg(name));
    // The probe gives only finite lengths above 0; anything past what a record can
    // hold is refused as well.
    const double milliseconds = info->durationSeconds.value_or(0) * 1000;
    // Written as "not above 0" so that NaN is refused as well. The upper bound lies just under the
    // largest qint64 (about 9.22e18), which keeps the cast below in range.
    if (!(milliseconds > 0) || milliseconds >= 9.2e18)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("“%1” has no duration.").arg(name));

    ImportMeasurement measured;
    // A length of 1.9996 s gives 1999 ms.
    measured.durationMs = qint64(milliseconds); // truncated toward zero
    measured.hasAudio = info->hasAudio;
    // For a sound file the size and frame rate keep the defaults of ImportMeasurement.
    if (info->hasVideo) {
        // The probe's size is the picture as shown; the record keeps the stored axes.
        const QSize stored = info->displayTransform.displayedSize(info->naturalSize);
        // Turning the shown size once more swaps the sides back: a clip shown as 1080 x 1920 after
        // a quarter turn is recorded as 1920 x 1080.
        measured.displayWidth = stored.width();
        measured.displayHeight = stored.height();
        // Frames over the track's length, as a media framework's nominal rate reads
        // it; the timestamp rate when that is unknown.
        const double rate = info->averageFrameRate > 0 ? info->averageFrameRate : info->nominalFrameRate;
        measured.fps = importFrameRate(rate);
    }
    return measured;
}

int importFrameRate(double rate)
{
    const float single = float(rate);
    // Zero, negative, non-finite and absurdly high rates fall back to 30, which also keeps the
    // rounding below within int.
    if (!std::isfinite(single) || single <= 0 || single > 1.0e6f)
        return 30;
    // 29.97 gives 30; 0.3 would round to 0 and is raised to 1.
    return std::max(1, int(std::lround(single)));
}

QString importTitle(const QString &sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    // A leading dot is part of the name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "clip.final.mp4" gives "clip.final", and ".mov" stays whole because its dot is at position
    // 0.
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString trimmed = base.trimmed();
    // A name such as "  .mp4" leaves nothing but blanks, so the full file name serves as the
    // title.
    return trimmed.isEmpty() ? name : trimmed;
}

RecordingMeta importedRecordingMeta(const ImportMeasurement &measured, const QString &sourcePath,
    const std::optional<RecordingMeta> &prepared, const QUuid &id, const QDateTime &now)
{
    RecordingMeta meta;
    if (prepared) {
        // A prepared record keeps its own id and creation time, and the `id` and `now` arguments
        // go unused. The fields set further down are replaced in both cases, since they describe
        // the movie that was imported.
        meta = *prepared;
    } else {
        meta.id = id;
        meta.createdAt = now;
        meta.hasMicrophone = false;
    }
    meta.displayWidth = measured.displayWidth;
    meta.displayHeight = measured.displayHeight;
    meta.fps = measured.fps;
    meta.durationMs = measured.durationMs;
    // The movie's sound is recorded as system sound, whatever its origin.
    meta.hasSystemAudio = measured.hasAudio;
    meta.hasWebcam = false;
    meta.hasCursor = false;
    meta.clickCaptureActive = std::nullopt;
    // isImportedSound() in the start-up recovery looks for exactly this word; without it a
    // sound-only import would be taken for an interrupted capture.
    meta.sourceKind = QStringLiteral("import");
    // A prepared title of blanks counts as none and gives way to the file's name.
    const bool keepTitle = prepared && meta.sourceTitle && !meta.sourceTitle->trimmed().isEmpty();
    if (!keepTitle)
        meta.sourceTitle = importTitle(sourcePath);
    return meta;
}

} // namespace ombrix::library
