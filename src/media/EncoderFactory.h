#pragma once

#include "media/Encoder.h"

#include <QLoggingCategory>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace ombrix::media {

// One encoder to try: a libavcodec encoder name and whether it runs on a GPU.
struct EncoderCandidate {
    QString name;
    bool hardware = false;
    friend bool operator==(const EncoderCandidate &, const EncoderCandidate &) = default;
};

// Which video-encoding devices this machine shows.
struct HardwareDevices {
    bool vaapi = false; // a DRM render node (/dev/dri/renderD128)
    bool nvidia = false; // an NVIDIA device node (/dev/nvidia0)

    static HardwareDevices detect();
};

// The encoders to try for `codec`, best first: hardware encoders of the devices that
// exist, then the software encoder (libx264, libx265; "gif" for GIF). Pure.
std::vector<EncoderCandidate> videoEncoderCandidates(VideoCodec codec, const HardwareDevices &devices);

// Names of the video encoders that actually open on this machine (each candidate of
// every codec is opened once, on a small picture, and the answer kept for the
// process). Capture code chooses its codec from this list with pure functions.
QStringList availableVideoEncoders();

// Opens video encoders, trying candidates in order and falling back when one fails:
// a failed hardware candidate logs "hardware encode failed (<reason>); retrying on
// software encoder" to the factory's log area. Copyable; tests inject their own
// candidates and opener.
class EncoderFactory {
public:
    using CandidateList = std::function<std::vector<EncoderCandidate>(VideoCodec)>;
    using Opener = std::function<std::unique_ptr<Encoder>(const EncoderCandidate &, const VideoEncoderSettings &)>;

    // The machine's candidates (detected devices, encoders compiled into libavcodec)
    // opened with Encoder::openVideo, logging to "Ombrix.Media".
    EncoderFactory();
    EncoderFactory(CandidateList candidates, Opener opener);

    // Where fallback lines go (for instance the export's "Ombrix.Export" area).
    void setLogArea(const QLoggingCategory &area) { m_logArea = &area; }

    std::vector<EncoderCandidate> candidates(VideoCodec codec) const;
    // The same factory without its hardware candidates: for a second attempt after a
    // hardware encoder failed in the middle of a job.
    EncoderFactory softwareOnly() const;
    // The same factory with only its hardware candidates: a first attempt that fails
    // without falling back on its own, so that its caller decides about the retry.
    EncoderFactory hardwareOnly() const;
    // The first candidate that opens. Throws the last candidate's MediaError when none
    // does, or MediaError(Unsupported) when there is no candidate at all.
    std::unique_ptr<Encoder> openVideo(const VideoEncoderSettings &settings) const;

    // Opens the named candidate with Encoder::openVideo: the default opener.
    static std::unique_ptr<Encoder> openCandidate(
        const EncoderCandidate &candidate, const VideoEncoderSettings &settings);

private:
    CandidateList m_candidates;
    Opener m_opener;
    const QLoggingCategory *m_logArea = nullptr;
};

} // namespace ombrix::media
