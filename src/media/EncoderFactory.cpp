/*
 * Chooses and opens a video encoder by trying a ranked list of names until one opens. Device nodes
 * decide which hardware names enter the default list, libavcodec's registry drops names it does
 * not know, and the opener has the final word. A factory holds two callables and a log area, so
 * the hardware-only and software-only variants are new factories whose candidate callable wraps
 * the first one. The usable-encoder probe walks the same default list but keeps its answer for the
 * process, while a factory asks for its list again at each open.
 */
#include "media/EncoderFactory.h"

#include "media/Libav_p.h"

#include <QFile>

#include <mutex>

namespace ombrix::media {

// Checks just that the device nodes exist. A node can be present while its driver cannot encode,
// so a true flag only earns the candidate a try at opening.
HardwareDevices HardwareDevices::detect()
{
    HardwareDevices devices;
    devices.vaapi = QFile::exists(QStringLiteral("/dev/dri/renderD128"));
    devices.nvidia = QFile::exists(QStringLiteral("/dev/nvidia0"));
    return devices;
}

std::vector<EncoderCandidate> videoEncoderCandidates(VideoCodec codec, const HardwareDevices &devices)
{
    std::vector<EncoderCandidate> list;
    switch (codec) {
    case VideoCodec::H264:
        // The order of the pushes is the order of the attempts: with both devices H.264 gives
        // h264_vaapi, h264_nvenc, libx264, and with neither just libx264.
        if (devices.vaapi)
            list.push_back({ QStringLiteral("h264_vaapi"), true });
        if (devices.nvidia)
            list.push_back({ QStringLiteral("h264_nvenc"), true });
        list.push_back({ QStringLiteral("libx264"), false });
        break;
    case VideoCodec::Hevc:
        if (devices.vaapi)
            list.push_back({ QStringLiteral("hevc_vaapi"), true });
        if (devices.nvidia)
            list.push_back({ QStringLiteral("hevc_nvenc"), true });
        list.push_back({ QStringLiteral("libx265"), false });
        break;
    case VideoCodec::Gif:
        list.push_back({ QStringLiteral("gif"), false });
        break;
    }
    return list;
}

namespace {

std::vector<EncoderCandidate> compiledCandidates(VideoCodec codec)
{
    std::vector<EncoderCandidate> list;
    for (const EncoderCandidate &c : videoEncoderCandidates(codec, HardwareDevices::detect())) {
        // The device check says nothing about how libavcodec was built, so unknown names are
        // dropped here. The list may end up empty, which openVideo() reports as Unsupported.
        if (avcodec_find_encoder_by_name(c.name.toUtf8().constData()))
            list.push_back(c);
    }
    return list;
}

} // namespace

QStringList availableVideoEncoders()
{
    static std::once_flag once;
    static QStringList names;
    // Callers arriving during the first probe wait for it to finish, so none of them sees a
    // half-filled list.
    std::call_once(once, [] {
        for (VideoCodec codec : { VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Gif }) {
            VideoEncoderSettings settings;
            settings.codec = codec;
            settings.size = QSize(256, 256);
            settings.preset = QStringLiteral("ultrafast");
            settings.threads = 1;
            for (const EncoderCandidate &candidate : compiledCandidates(codec)) {
                try {
                    // The opened encoder is destroyed at once; what counts is whether opening
                    // threw.
                    Encoder::openVideo(candidate.name, settings);
                    names << candidate.name;
                } catch (const MediaError &error) {
                    qCInfo(lcMedia).noquote() << "encoder" << candidate.name << "is not usable here:" << error.what();
                }
            }
        }
    });
    return names;
}

EncoderFactory::EncoderFactory()
    : EncoderFactory(compiledCandidates, openCandidate)
{
}

EncoderFactory::EncoderFactory(CandidateList candidates, Opener opener)
    : m_candidates(std::move(candidates))
    , m_opener(std::move(opener))
{
}

std::vector<EncoderCandidate> EncoderFactory::candidates(VideoCodec codec) const
{
    return m_candidates(codec);
}

namespace {
EncoderFactory::CandidateList keepingHardware(EncoderFactory::CandidateList all, bool hardware)
{
    // The lambda owns its copy of the earlier callable, so the derived factory does not depend on
    // the lifetime of its source. Filters stack: softwareOnly() on a hardware-only factory yields
    // an empty list.
    return [all = std::move(all), hardware](VideoCodec codec) {
        std::vector<EncoderCandidate> list = all(codec);
        std::erase_if(list, [hardware](const EncoderCandidate &c) { return c.hardware != hardware; });
        return list;
    };
}
} // namespace

EncoderFactory EncoderFactory::softwareOnly() const
{
    EncoderFactory software(keepingHardware(m_candidates, false), m_opener);
    // The constructor does not take the log area, so without this copy the fallback lines would go
    // to lcMedia().
    software.m_logArea = m_logArea;
    return software;
}

EncoderFactory EncoderFactory::hardwareOnly() const
{
    EncoderFactory hardware(keepingHardware(m_candidates, true), m_opener);
    hardware.m_logArea = m_logArea;
    return hardware;
}

std::unique_ptr<Encoder> EncoderFactory::openVideo(const VideoEncoderSettings &settings) const
{
    // The area is held by pointer, so the category given to setLogArea() must outlive its use
    // here.
    const QLoggingCategory &log = m_logArea ? *m_logArea : lcMedia();
    const std::vector<EncoderCandidate> list = candidates(settings.codec);
    if (list.empty())
        throw MediaError(
            MediaError::Kind::Unsupported, QStringLiteral("no %1 encoder is available").arg(codecName(settings.codec)));
    std::optional<MediaError> lastError;
    for (size_t i = 0; i < list.size(); ++i) {
        const EncoderCandidate &candidate = list[i];
        try {
            std::unique_ptr<Encoder> encoder = m_opener(candidate, settings);
            // An opener may return null instead of throwing; raising the error here sends that
            // case through the same fallback.
            if (!encoder)
                throw MediaError(
                    MediaError::Kind::Encode, QStringLiteral("%1: could not be opened").arg(candidate.name));
            return encoder;
        } catch (const MediaError &error) {
            lastError = error;
            // After the last candidate there is nothing to retry, so its error goes to the caller
            // unlogged. Leaving here also keeps list[i + 1] in range.
            if (i + 1 == list.size())
                break;
            const EncoderCandidate &next = list[i + 1];
            const QString reason = QString::fromUtf8(error.what());
            if (candidate.hardware && !next.hardware)
                qCWarning(log).noquote()
                    << QStringLiteral("hardware encode failed (%1); retrying on software encoder").arg(reason);
            else if (candidate.hardware)
                qCWarning(log).noquote() << QStringLiteral(
                    "hardware encode failed (%1); retrying on hardware encoder %2")
                                                .arg(reason, next.name);
            else
                qCWarning(log).noquote()
                    << QStringLiteral("encoder %1 failed (%2); retrying on %3").arg(candidate.name, reason, next.name);
        }
    }
    // lastError is set by now: the list is not empty, and each pass either returns an encoder or
    // records an error.
    throw *lastError;
}

std::unique_ptr<Encoder> EncoderFactory::openCandidate(
    const EncoderCandidate &candidate, const VideoEncoderSettings &settings)
{
    return Encoder::openVideo(candidate.name, settings);
}

} // namespace ombrix::media
