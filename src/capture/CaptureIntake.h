#pragma once

#include "media/RecordingWriter.h"
#include "platform/CaptureTypes.h"

#include <memory>
#include <optional>

namespace ombrix::capture {

// What the capture engine does with each screen frame and system-audio block of a
// take: which ones it drops, when the screen file's timeline begins, and what it
// keeps of the last frame for the stop. It writes into the media layer's recording
// writer. Lives on the engine's output queue and is used only there: not thread-safe.
//
// Rules:
// - A grab that delivers no picture (busy, unavailable, gone) is dropped.
// - An idle frame, whose pixels equal those of the last frame written, is dropped: a
//   still screen costs next to no encoding, and the stop's hold frame makes the file
//   last until the stop. (Compared with the last frame *written*, so that a changed
//   frame the encoder was too busy to take is not lost when the screen then stays
//   still.) Once the last picture is kStillRepeatIntervalNs old it is written again
//   (no conversion, a frame that encodes to almost nothing): the writer flushes the
//   file by time, and a picture reaches the file only when the next one says how long
//   it lasts, so a still screen is on disk up to the last second or two, and a take
//   killed during a still stretch keeps it.
// - The first sample handed to the writer, frame or audio, starts the file's
//   timeline; its time is firstSampleTimeNs(). Early audio thus starts the file.
// - Audio that ends at or before the timeline's start is dropped; a block that spans
//   the start goes to the writer, which cuts the part before it, so the tracks stay
//   in sync to the sample.
// - A sample the writer cannot take right now (Behind) is dropped, not queued.
// - After finishInputs() every sample is dropped.
// Times are CLOCK_MONOTONIC nanoseconds, the clock of frames, sound and pointer.
class CaptureIntake {
public:
    struct Stats {
        qint64 framesReceived = 0;
        qint64 framesWithoutPicture = 0;
        qint64 framesIdle = 0;
        qint64 framesAppended = 0;
        qint64 framesBehind = 0;
        qint64 framesRejected = 0;
        qint64 audioBlocksReceived = 0;
        qint64 audioBlocksAppended = 0;
        qint64 audioBlocksDropped = 0;
        qint64 holdFrames = 0;
        qint64 framesRepeated = 0; // idle frames written again to carry a still screen
    };

    // A hold frame is appended only when the last frame is older than this.
    static constexpr qint64 kHoldFrameMinimumAgeNs = 150'000'000;
    // A still screen's last picture is written again when it is this old.
    static constexpr qint64 kStillRepeatIntervalNs = 500'000'000;

    CaptureIntake();
    ~CaptureIntake();
    CaptureIntake(const CaptureIntake &) = delete;
    CaptureIntake &operator=(const CaptureIntake &) = delete;

    // The writer of the take. `recordsSystemAudio`: the take has an audio input.
    void setWriter(std::unique_ptr<media::RecordingWriter> writer, bool recordsSystemAudio);
    media::RecordingWriter *writer() const { return m_writer.get(); }
    bool hasWriter() const { return m_writer != nullptr; }

    void receiveFrame(const platform::GrabResult &grab);
    // Interleaved float samples in the writer's audio input format.
    void receiveAudio(const float *samples, int frames, qint64 timestampNs);

    // At the stop: appends the last written frame again at `nowNs` when it is older
    // than kHoldFrameMinimumAgeNs, so that a still screen lasts until the stop.
    bool appendHoldFrame(qint64 nowNs);
    // From now on every sample is dropped.
    void finishInputs();
    bool inputsFinished() const { return m_inputsFinished; }
    // Completes the file (blocks). Throws media::MediaError when the writer failed.
    void finishWriter();
    // Drops the writer without finishing it: a fragmented file stays playable up to
    // its last complete fragment.
    void abandonWriter();

    std::optional<qint64> firstSampleTimeNs() const { return m_firstSampleTimeNs; }
    std::optional<qint64> lastVideoSampleNs() const { return m_lastVideoNs; }
    const Stats &stats() const { return m_stats; }

    // Whether two frames carry the same pixels (same size, every row equal).
    static bool samePixels(const platform::VideoFrame &a, const platform::VideoFrame &b);

private:
    void noteSessionStart();

    std::unique_ptr<media::RecordingWriter> m_writer;
    bool m_recordsSystemAudio = false;
    bool m_inputsFinished = false;
    std::optional<qint64> m_firstSampleTimeNs;
    std::optional<qint64> m_lastVideoNs;
    // The last frame written, for the idle test (holds one buffer of the grabber's pool).
    platform::VideoFrame m_lastWritten;
    Stats m_stats;
};

} // namespace ombrix::capture
