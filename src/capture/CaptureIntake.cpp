/*
 * Filters incoming frames and audio blocks, passes the ones worth storing to the recording writer
 * and counts the outcome. setWriter() comes first, since without a writer nothing is stored. A
 * push from either receive method can start the timeline; that start is read back from the writer
 * and decides which audio is too early. At the stop, appendHoldFrame() must run before
 * finishInputs() or finishWriter(): both close the inputs, and a hold frame is refused from then
 * on.
 */
#include "capture/CaptureIntake.h"

#include <cstring>
#include <thread>

namespace ombrix::capture {

namespace {

media::MediaTime mediaTime(qint64 ns)
{
    // Microseconds: exact enough for 90 kHz and 48 kHz timing and far from overflow.
    return media::MediaTime::fromMicroseconds(ns / 1000);
}

} // namespace

CaptureIntake::CaptureIntake() = default;
CaptureIntake::~CaptureIntake() = default;

// The markers left by a previous writer are cleared, so the idle test and the audio cut-off start
// afresh; m_stats is kept and goes on counting.
void CaptureIntake::setWriter(std::unique_ptr<media::RecordingWriter> writer, bool recordsSystemAudio)
{
    m_writer = std::move(writer);
    // receiveAudio() dereferences the writer's audio settings on the strength of this flag, so it
    // may be true only for a writer that has an audio input.
    m_recordsSystemAudio = recordsSystemAudio && m_writer && m_writer->hasAudio();
    m_firstSampleTimeNs.reset();
    m_lastVideoNs.reset();
    m_lastWritten = {};
    m_inputsFinished = false;
}

bool CaptureIntake::samePixels(const platform::VideoFrame &a, const platform::VideoFrame &b)
{
    if (a.isNull() || b.isNull() || a.size != b.size)
        return false;
    if (a.data == b.data && a.stride == b.stride)
        return true;
    // Four bytes per BGRA pixel. Only the visible part of a row is compared, because the padding
    // up to the stride may differ: a width of 1366 compares 5464 bytes even if the stride is 5504.
    const size_t rowBytes = size_t(a.size.width()) * 4;
    for (int y = 0; y < a.size.height(); ++y) {
        if (std::memcmp(a.data + y * a.stride, b.data + y * b.stride, rowBytes) != 0)
            return false;
    }
    return true;
}

void CaptureIntake::noteSessionStart()
{
    // Only the first start is kept. It comes back from the writer in whole microseconds, so the
    // stored nanoseconds end in three zeros.
    if (m_firstSampleTimeNs || !m_writer)
        return;
    if (const auto start = m_writer->sessionStart())
        m_firstSampleTimeNs = start->microseconds() * 1000;
}

void CaptureIntake::receiveFrame(const platform::GrabResult &grab)
{
    ++m_stats.framesReceived;
    if (grab.status != platform::GrabResult::Status::Frame || grab.frame.isNull()) {
        ++m_stats.framesWithoutPicture;
        return;
    }
    if (!m_writer || m_inputsFinished || !m_writer->hasVideo())
        return;
    const platform::VideoFrame &frame = grab.frame;
    if (samePixels(frame, m_lastWritten)) {
        // With the last picture at 10.0 s, an idle frame at 10.4 s is dropped and one at 10.5 s
        // repeats the picture. If the writer does not accept the repeat, m_lastVideoNs stays as it
        // was, so the next idle frame tries again.
        if (m_lastVideoNs && frame.timestampNs - *m_lastVideoNs >= kStillRepeatIntervalNs
            && m_writer->repeatLastVideoFrame(mediaTime(frame.timestampNs))
                == media::RecordingWriter::PushResult::Accepted) {
            ++m_stats.framesRepeated;
            m_lastVideoNs = frame.timestampNs;
            return;
        }
        ++m_stats.framesIdle;
        return;
    }
    const auto result = m_writer->tryPushVideo(
        frame.data, int(frame.stride), frame.size, mediaTime(frame.timestampNs), media::PixelFormat::Bgra);
    noteSessionStart();
    switch (result) {
    case media::RecordingWriter::PushResult::Accepted:
        ++m_stats.framesAppended;
        m_lastVideoNs = frame.timestampNs;
        m_lastWritten = frame;
        break;
    case media::RecordingWriter::PushResult::Behind:
        ++m_stats.framesBehind;
        break;
    case media::RecordingWriter::PushResult::Rejected:
        ++m_stats.framesRejected;
        break;
    }
}

void CaptureIntake::receiveAudio(const float *samples, int frames, qint64 timestampNs)
{
    ++m_stats.audioBlocksReceived;
    if (!m_writer || !m_recordsSystemAudio || m_inputsFinished || !samples || frames <= 0) {
        ++m_stats.audioBlocksDropped;
        return;
    }
    if (m_firstSampleTimeNs) {
        const int rate = m_writer->settings().audio->input.sampleRate;
        // 480 frames at 48000 Hz last 10,000,000 ns. The cast widens the product before it can
        // overflow an int, and a rate of 0 cannot divide by zero.
        const qint64 endNs = timestampNs + qint64(frames) * 1'000'000'000 / std::max(rate, 1);
        if (endNs <= *m_firstSampleTimeNs) {
            ++m_stats.audioBlocksDropped;
            return;
        }
    }
    const auto result = m_writer->tryPushAudio(samples, frames, mediaTime(timestampNs));
    noteSessionStart();
    if (result == media::RecordingWriter::PushResult::Accepted)
        ++m_stats.audioBlocksAppended;
    else
        ++m_stats.audioBlocksDropped;
}

bool CaptureIntake::appendHoldFrame(qint64 nowNs)
{
    // Without an accepted frame there is no picture to repeat, so a take with sound only ends
    // here.
    if (!m_writer || m_inputsFinished || m_writer->hasFailed() || !m_lastVideoNs)
        return false;
    if (nowNs - *m_lastVideoNs <= kHoldFrameMinimumAgeNs)
        return false;
    // The encoder may still hold a full queue of frames: give it a moment to take one.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Each attempt uses the same nowNs, so waiting does not move the end of the video. Fifty
        // pauses of 2 ms block the calling thread for roughly 100 ms at worst.
        const auto result = m_writer->repeatLastVideoFrame(mediaTime(nowNs));
        if (result == media::RecordingWriter::PushResult::Accepted) {
            ++m_stats.holdFrames;
            m_lastVideoNs = nowNs;
            return true;
        }
        if (result == media::RecordingWriter::PushResult::Rejected)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void CaptureIntake::finishInputs()
{
    m_inputsFinished = true;
    // Releases the grabber's buffer; the idle test needs it no longer.
    m_lastWritten = {};
}

void CaptureIntake::finishWriter()
{
    m_inputsFinished = true;
    m_lastWritten = {};
    if (!m_writer)
        return;
    // The writer is released even when finishing throws.
    std::unique_ptr<media::RecordingWriter> writer = std::move(m_writer);
    writer->finish();
}

void CaptureIntake::abandonWriter()
{
    m_inputsFinished = true;
    m_lastWritten = {};
    // The timeline start and the counts outlive the writer, so they can still be read afterwards.
    m_writer.reset();
}

} // namespace ombrix::capture
