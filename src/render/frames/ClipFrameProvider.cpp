/*
 * Turns timeline times into source pictures for one range of output frames. The constructor builds
 * the clip composition and, for each clip the range touches, an entry with the stretch of source
 * to decode; no decoder opens yet. Each request maps its time to a clip and source time, closes
 * the clips already passed, then asks that clip's sequential decoder and, failing that, its frame
 * extractor. Times must ascend, because a closed clip does not get its decoder back. Closed
 * decoders leave their seek and peak counts in shared totals, so the statistics cover them as
 * well.
 */
#include "render/frames/ClipFrameProvider.h"

#include "foundation/UserDefaults.h"
#include "library/TakeFileReference.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"
#include "media/PicturePool.h"
#include "model/CompositionDocument.h"
#include "render/ClipPictureTime.h"
#include "render/ExportLog.h"
#include "render/ExportTimeMap.h"
#include "render/frames/SequentialSourceFrameDecoder.h"
#include "render/LayerModelClips.h"
#include "render/SceneRenderSnapshot.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

using exporting::lcExport;

// What one clip needs for its pictures. The composition times are timeline seconds, while the
// decode window and firstWanted are seconds in the source file.
struct ClipFrameProvider::Entry {
    QUuid clipID;
    QString path;
    double assetDuration = 0;
    double compositionStart = 0;
    double compositionEnd = 0;
    double decodeStart = 0;
    double decodeEnd = 0;
    // The first source time the range asks for; the window opens a margin before it.
    double firstWanted = 0;
    // Stays set after the decoder is closed or could not be made, so a clip gets one attempt at
    // most.
    bool decoderTried = false;
    std::unique_ptr<SequentialSourceFrameDecoder> decoder;
    std::unique_ptr<media::FrameExtractor> extractor;
};

namespace {

std::optional<double> probedDuration(const QString &path)
{
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
    if (!info)
        return std::nullopt;
    return info->durationSeconds;
}

} // namespace

ClipFrameProvider::ClipFrameProvider(
    const SceneRenderSnapshot &snapshot, QSize maxSize, int fps, qint64 lower, qint64 upper, const FrameTime &frameTime)
    : ClipFrameProvider(snapshot, maxSize, fps, lower, upper, frameTime, Options {})
{
}

ClipFrameProvider::ClipFrameProvider(const SceneRenderSnapshot &snapshot, QSize maxSize, int fps, qint64 lower,
    qint64 upper, const FrameTime &frameTime, Options options)
    : m_maxSize(maxSize)
    , m_frameDuration(fps > 0 ? 1.0 / fps : 0)
    , m_options(std::move(options))
{
    const bool wholeRecording = snapshot.clips.isEmpty();
    QList<model::Clip> clips = snapshot.clips;
    const QString recordingPath = snapshot.videoURL.toLocalFile();
    if (wholeRecording) {
        // The trim end, or the trim start if that is later: a trim from 2 to 10 s gives 10. It
        // serves as the clip's length when the file cannot be probed.
        const double fallback
            = std::max(0.0, snapshot.trimStart + std::max(0.0, snapshot.trimEnd - snapshot.trimStart));
        const std::optional<double> duration = probedDuration(recordingPath);
        clips.append(model::Clip { QUuid::createUuid(), QFileInfo(recordingPath).fileName(), 0,
            duration ? std::max(0.0, *duration) : fallback, 0 });
    }
    const bool layerModel = m_options.unifiedLayerModel.value_or(
        UserDefaults::standard().boolValue(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey)));
    m_composition.clips = layerModel ? resolveClipsThroughLayerModel(clips) : clips;

    const ExportTimeMap timeMap(snapshot);
    const auto timeOf = [&](qint64 frame) { return frameTime ? frameTime(frame) : timeMap.frameTime(frame, fps); };
    const double windowStart = timeOf(lower);
    // The range excludes upper, so its last frame is upper - 1. An empty range shrinks to the
    // single time of lower.
    const double windowEnd = timeOf(std::max(upper - 1, lower));
    const QString folder = snapshot.clipBaseDirectory.toLocalFile();

    for (const model::Clip &clip : std::as_const(clips)) {
        const std::optional<model::ClipRange> span = m_composition.range(clip.id);
        if (!span)
            continue;
        // A clip that only touches the window at one end stays in, since the frame at that
        // boundary may be mapped to it.
        if (span->end < windowStart || windowEnd < span->start)
            continue;
        QString path = recordingPath;
        if (!wholeRecording) {
            const std::optional<QString> resolved = library::resolveInTakeFolder(folder, clip.sourceFile);
            if (!resolved) {
                qCWarning(lcExport) << "clip source outside the take's folder is left out:" << clip.sourceFile;
                continue;
            }
            path = *resolved;
        }
        auto entry = std::make_unique<Entry>();
        entry->clipID = clip.id;
        entry->path = path;
        entry->assetDuration = probedDuration(path).value_or(clip.sourceEnd);
        entry->compositionStart = span->start;
        entry->compositionEnd = span->end;
        // Offsets from the clip's start, which carry over to the source one to one. With a window
        // of 4 to 10 s, a clip at 2 to 7 s, sourceStart 30 and 50 fps, a is 2 and b is 5; the
        // first wanted time is 32, and the decode window runs from 31.9 to 35.12 unless the file
        // ends sooner.
        const double a = std::max(0.0, std::max(windowStart, span->start) - span->start);
        const double b = std::max(a, std::min(windowEnd, span->end) - span->start);
        // Two frames, but at least 0.1 s: 0.2 s at 10 fps, 0.1 s at 60 fps.
        const double margin = std::max(2 * m_frameDuration, 0.1);
        entry->firstWanted = a + clip.sourceStart;
        entry->decodeStart = std::max(0.0, entry->firstWanted - margin);
        entry->decodeEnd = std::min(entry->assetDuration, b + clip.sourceStart + margin + m_frameDuration);
        m_entries[clip.id] = std::move(entry);
    }
}

ClipFrameProvider::~ClipFrameProvider() = default;

void ClipFrameProvider::closePassed(double t, const QUuid &shown)
{
    for (auto &[id, entry] : m_entries) {
        // A clip is done once the frames are past its end, or at its end when the
        // clip after it shows there.
        const bool passed = t > entry->compositionEnd || (t == entry->compositionEnd && id != shown);
        if (!passed || (!entry->decoder && !entry->extractor))
            continue;
        // The counts have to be taken before the reset destroys the decoder. Seeks add up, while
        // the peak is the highest of any single decoder.
        if (entry->decoder) {
            m_closedSeeks += entry->decoder->seekCount();
            m_closedPeak = std::max(m_closedPeak, entry->decoder->pool()->peakLive());
        }
        entry->decoder.reset();
        entry->extractor.reset();
    }
}

DecodedFramePtr ClipFrameProvider::frame(double t)
{
    const std::optional<model::ClipMapping> mapping = m_composition.pictureMapping(t);
    // Runs before the early return, so a gap also frees the clips behind it, and before the next
    // clip opens, so a cut does not hold both clips' decoders. In a gap the id is null and matches
    // no shown clip.
    closePassed(t, mapping ? mapping->clipID : QUuid());
    if (!mapping)
        return nullptr;
    const auto it = m_entries.find(mapping->clipID);
    if (it == m_entries.end())
        return nullptr;
    Entry &entry = *it->second;
    const double s = mapping->sourceTime;
    // A boundary kept with this clip shows its last picture, not what was cut away.
    const model::Clip &clip = m_composition.clips.at(mapping->clipIndex);

    if (!entry.decoderTried) {
        // Set before the attempt, so that one that throws is not repeated either; later requests
        // go to the extractor.
        entry.decoderTried = true;
        SequentialSourceFrameDecoder::Options decoderOptions;
        decoderOptions.maxSize = m_maxSize;
        decoderOptions.livePictures = m_options.livePictures;
        decoderOptions.threads = m_options.decoderThreads;
        decoderOptions.conversionThreads = m_options.conversionThreads;
        decoderOptions.stop = m_options.stop;
        decoderOptions.hardware = m_options.hardware;
        decoderOptions.changeTiles = m_options.changeTiles;
        decoderOptions.lastPictureStart = clipLastPictureStart(clip.sourceStart, clip.sourceEnd);
        decoderOptions.firstWanted = entry.firstWanted;
        entry.decoder = SequentialSourceFrameDecoder::make(
            entry.path, entry.decodeStart, entry.decodeEnd, m_frameDuration, decoderOptions);
    }
    // A time without a picture falls through to the extractor for this request only; the decoder
    // stays open for the next one.
    if (entry.decoder) {
        if (DecodedFramePtr picture = entry.decoder->frame(s))
            return picture;
    }

    if (!entry.extractor) {
        media::FrameExtractor::Options extractorOptions;
        extractorOptions.maxSize = m_maxSize;
        extractorOptions.threads = m_options.decoderThreads;
        entry.extractor = std::make_unique<media::FrameExtractor>(entry.path, extractorOptions);
    }
    // The floor of 1 ms keeps the held time short of the file's end even when the frame duration
    // is 0.
    const double fd = std::max(m_frameDuration, 0.001);
    const double picture = clipPictureTime(s, clip.sourceStart, clip.sourceEnd);
    // The result then snaps to a grid of 1/600 s. A time of 2.0333 s is 1219.98 steps: rounding
    // gives step 1220, while a picture held back from s takes step 1219, about 2.0317 s.
    const double held = std::max(0.0, std::min(picture, std::max(0.0, entry.assetDuration - fd)));
    // Held at the clip's end, the grid time stays before the end.
    const double onGrid = (picture < s ? std::floor(held * 600) : std::round(held * 600)) / 600;
    return std::make_shared<const DecodedFrameImage>(DecodedFrameImage { onGrid, entry.extractor->imageAt(onGrid) });
}

int ClipFrameProvider::openDecoders() const
{
    return int(
        std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return bool(e.second->decoder); }));
}

int ClipFrameProvider::seekCount() const
{
    int seeks = m_closedSeeks;
    // An entry's decoder is either open here or already in the closed total, never both, so no
    // seek counts twice.
    for (const auto &[id, entry] : m_entries) {
        if (entry->decoder)
            seeks += entry->decoder->seekCount();
    }
    return seeks;
}

int ClipFrameProvider::peakLivePictures() const
{
    int peak = m_closedPeak;
    for (const auto &[id, entry] : m_entries) {
        if (entry->decoder)
            peak = std::max(peak, entry->decoder->pool()->peakLive());
    }
    return peak;
}

} // namespace ombrix::render
