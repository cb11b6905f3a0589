/*
 * Reads one video track and hands out its decoded frames, starting on a hardware decoder if that
 * is enabled and changing to software if it fails early. next() asks decodeNext(), which feeds
 * packets until a frame comes out; after a change of decoder the track is read again from the last
 * seek and the frames already handed out are dropped. When the caller names the time it wants,
 * packets whose frames would not be on screen then are marked so that the software decoder may
 * leave them out. seek() clears everything that belongs to the old position.
 */
#include "media/VideoDecodeLoop_p.h"

#include "media/EncoderFactory.h"
#include "media/Libav_p.h"
#include "media/MediaError.h"

#include <algorithm>
#include <cmath>

namespace ombrix::media {

namespace {
// Frames a hardware decoder must deliver before its failures count as the file's.
constexpr int kProbationFrames = 8;
} // namespace

VideoDecodeLoop::VideoDecodeLoop(const QString &path, QSize maxSize, bool applyDisplayTransform, int threads,
    const HardwareDecoding &hardware, const Demuxer::Options &demuxing, int conversionThreads,
    std::shared_ptr<PicturePool> framePool)
    : m_demuxer(path, demuxing)
    , m_converter(conversionThreads)
    , m_threads(threads)
    , m_framePool(std::move(framePool))
{
    m_stream = m_demuxer.bestStream(MediaKind::Video);
    if (m_stream < 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no video track").arg(path));
    m_demuxer.selectOnly({ m_stream });
    Decoder::Options options;
    options.threads = threads;
    // The parameter was moved into the member by the initialiser list and is empty by now, so the
    // member is used.
    options.framePool = m_framePool;
    if (hardware.enabled) {
        Decoder::Options onDevice = options;
        // A device named by the caller comes first, then the usual render node if VA-API was
        // detected. An empty name means that no hardware is tried.
        onDevice.vaapiDevice = !hardware.device.isEmpty() ? hardware.device
            : HardwareDevices::detect().vaapi             ? QStringLiteral("/dev/dri/renderD128")
                                                          : QString();
        if (!onDevice.vaapiDevice.isEmpty()) {
            try {
                m_decoder = hardware.opener ? hardware.opener(m_demuxer, m_stream, onDevice)
                                            : std::make_unique<Decoder>(m_demuxer, m_stream, onDevice);
            } catch (const MediaError &error) {
                qCInfo(lcMedia).noquote() << QStringLiteral("hardware decode failed (%1); decoding in software")
                                                 .arg(QString::fromUtf8(error.what()));
            }
        }
    }
    // Reached with no decoder if hardware is off, has no device or failed to open. A failure here
    // is thrown to the caller.
    if (!m_decoder)
        m_decoder = std::make_unique<Decoder>(m_demuxer, m_stream, options);
    const StreamInfo &info = m_demuxer.stream(m_stream);
    m_geometry.maxSize = maxSize;
    m_geometry.sampleAspectRatio = info.sampleAspectRatio;
    if (applyDisplayTransform)
        m_geometry.displayTransform = info.displayTransform;
}

bool VideoDecodeLoop::next(Frame &frame)
{
    for (;;) {
        bool got = false;
        try {
            got = decodeNext(frame);
        } catch (const MediaError &error) {
            // Software errors are always passed on, and hardware errors too once 8 frames have
            // been delivered. The count is not reset by seek(), so the trial happens once in the
            // life of the loop.
            if (!m_decoder->isHardware() || m_delivered >= kProbationFrames)
                throw;
            fallBackToSoftware(QString::fromUtf8(error.what()));
            continue;
        }
        if (!got)
            return false;
        const qint64 pts = frame.pts();
        // If 0, 512 and 1024 were delivered before the failure, the software decoder makes them
        // again; they are dropped and 1536 is the next frame out.
        if (m_skipThroughPts != Packet::kNoTimestamp && pts != Packet::kNoTimestamp && pts <= m_skipThroughPts)
            continue; // already handed out before the switch to software
        m_skipThroughPts = Packet::kNoTimestamp;
        m_lastDeliveredPts = pts;
        ++m_delivered;
        return true;
    }
}

// The new decoder knows nothing of earlier packets, so reading restarts at the last seek position.
// It also starts with the default skip setting, which is why m_discarding goes back to false. If
// no frame was delivered yet, nothing is skipped.
void VideoDecodeLoop::fallBackToSoftware(const QString &reason)
{
    qCInfo(lcMedia).noquote() << QStringLiteral("hardware decode failed (%1); decoding in software").arg(reason);
    Decoder::Options options;
    options.threads = m_threads;
    options.framePool = m_framePool;
    m_decoder = std::make_unique<Decoder>(m_demuxer, m_stream, options);
    m_discarding = false;
    m_demuxer.seek(m_lastSeek, m_stream);
    m_sentEnd = false;
    m_skipThroughPts = m_lastDeliveredPts;
}

// Asks for a frame first and sends a packet only when there is none, so finished frames do not
// pile up in the decoder.
bool VideoDecodeLoop::decodeNext(Frame &frame)
{
    for (;;) {
        if (m_decoder->receive(frame))
            return true;
        if (m_decoder->isDrained() || m_sentEnd)
            return false;
        if (!m_demuxer.read(m_packet)) {
            // The decoder may still hold frames for reordering. The loop goes on to fetch them,
            // and returns false once none is left.
            m_decoder->sendEndOfStream();
            m_sentEnd = true;
            continue;
        }
        if (m_packet.streamIndex() == m_stream) {
            noteKeyframe();
            chooseDiscard();
            m_decoder->send(m_packet);
        }
    }
}

// Keeps the longest distance between keyframes in seconds: keyframes at 0, 2 and 5 give 3. seek()
// forgets the last keyframe, so a jump is not measured as a gap, but the longest value is kept.
void VideoDecodeLoop::noteKeyframe()
{
    if (!m_packet.isKeyframe() || m_packet.pts() == Packet::kNoTimestamp)
        return;
    const double at = double(m_packet.pts()) * stream().timeBase.toDouble();
    if (m_lastKeyframe && at > *m_lastKeyframe)
        m_longestKeyframeGap = std::max(m_longestKeyframeGap, at - *m_lastKeyframe);
    m_lastKeyframe = at;
}

// With a time base of 1/1000, 0.5 s gives floor(499.999), so 499: a frame at exactly 500 still
// counts as later.
void VideoDecodeLoop::wantFrameAt(double seconds)
{
    // Rounded down, with a margin for the division's rounding: a frame counts as at or
    // before the time only when it surely is, since a later frame counted there by
    // mistake would leave out the one on screen.
    const qint64 wanted = qint64(std::floor(seconds / stream().timeBase.toDouble() - 1e-3));
    if (m_wantedPts != Packet::kNoTimestamp && wanted < m_wantedPts)
        return; // only forward: frames left out before cannot come back
    m_wantedPts = wanted;
    // Packets sent earlier for a later time may now lie at or before the wanted one.
    for (auto it = m_sentAfterWanted.begin(); it != m_sentAfterWanted.end() && *it <= wanted;) {
        // Only the latest of these times matters, as that is the frame on screen. The loop relies
        // on the set being in ascending order and stops at the first time past the wanted one.
        if (m_latestSentBeforeWanted == Packet::kNoTimestamp || *it > m_latestSentBeforeWanted)
            m_latestSentBeforeWanted = *it;
        it = m_sentAfterWanted.erase(it);
    }
}

// The decoder's own skip setting is put back by chooseDiscard() at the next packet, where
// `discard` then comes out false.
void VideoDecodeLoop::wantEveryFrame()
{
    m_wantedPts = Packet::kNoTimestamp;
    m_latestSentBeforeWanted = Packet::kNoTimestamp;
    m_sentAfterWanted.clear();
}

// Has to run before the packet is sent, since the setting applies to what is decoded next. With
// 100 wanted and packets arriving as 0, 90, 30, 60, the frames 30 and 60 may be left out because
// 90 covers the wanted time.
void VideoDecodeLoop::chooseDiscard()
{
    const qint64 pts = m_packet.pts();
    bool discard = false;
    if (m_wantedPts != Packet::kNoTimestamp && pts != Packet::kNoTimestamp) {
        // A later frame at or before the wanted time was sent already: this one is not
        // shown there. Reference frames are still decoded (the decoder decides which
        // frames are not referred to).
        discard = m_latestSentBeforeWanted != Packet::kNoTimestamp && pts < m_latestSentBeforeWanted;
        if (pts <= m_wantedPts) {
            if (m_latestSentBeforeWanted == Packet::kNoTimestamp || pts > m_latestSentBeforeWanted)
                m_latestSentBeforeWanted = pts;
        } else {
            m_sentAfterWanted.insert(pts);
        }
    }
    if (discard != m_discarding && !m_decoder->isHardware()) {
        m_decoder->av()->skip_frame = discard ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        m_discarding = discard;
    }
}

// m_lastSeek is kept for a later change to software. The decoder is flushed so that no frame from
// the old position comes out, and clearing m_sentEnd lets reading go on after the end was reached.
void VideoDecodeLoop::seek(double seconds)
{
    m_wantedPts = Packet::kNoTimestamp;
    m_latestSentBeforeWanted = Packet::kNoTimestamp;
    m_sentAfterWanted.clear();
    ++m_seeks;
    m_lastSeek = seconds;
    m_lastDeliveredPts = Packet::kNoTimestamp;
    m_skipThroughPts = Packet::kNoTimestamp;
    m_lastKeyframe.reset();
    m_demuxer.seek(seconds, m_stream);
    m_decoder->flush();
    m_sentEnd = false;
}

} // namespace ombrix::media
