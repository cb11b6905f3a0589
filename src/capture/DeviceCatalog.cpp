/*
 * Turns what the sound server and the video device layer report into lists of choices, and picks
 * single devices out of them. On the microphone side audioInputs() filters the sources,
 * microphones() reshapes them, and the lookup and the default choice search that result. The
 * camera side works the same way from cameras(). No state is kept between calls, so a lookup by
 * identifier asks the device layer again.
 */
#include "capture/DeviceCatalog.h"

#include "foundation/Logging.h"

#include <algorithm>

namespace ombrix::capture {

OMBRIX_LOG_AREA(lcDevices, "Ombrix.Devices")

namespace {

QString nameOrUnknown(const QString &name)
{
    // A name made only of blanks counts as empty; " Mic " becomes "Mic".
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Unknown") : trimmed;
}

template <typename List, typename Pred> std::optional<CaptureDevice> findDevice(const List &devices, Pred pred)
{
    const auto it = std::find_if(devices.cbegin(), devices.cend(), pred);
    if (it == devices.cend())
        return std::nullopt;
    // Copies the entry out, so the result stays valid after the searched list, a temporary in the
    // lookups by identifier, is gone.
    return *it;
}

} // namespace

QList<DeviceCatalog::AudioInput> DeviceCatalog::audioInputs(platform::AudioCapture &audio)
{
    QList<platform::AudioSourceInfo> sources;
    try {
        sources = audio.sources();
    } catch (const std::exception &error) {
        // Asked on every redraw of a picker: keep it out of the log unless asked for.
        qCDebug(lcDevices).noquote() << "no sound inputs:" << error.what();
        // To the callers a failed query looks like a machine without inputs: microphones() and
        // defaultMicrophone() come out empty too.
        return {};
    }
    QList<AudioInput> result;
    for (const platform::AudioSourceInfo &source : std::as_const(sources)) {
        // A source without a name could not be recorded by name.
        if (source.isMonitor || source.name.isEmpty())
            continue;
        result.append(
            AudioInput { source.name, nameOrUnknown(source.description), source.channels, source.sampleRate });
    }
    return result;
}

QList<CaptureDevice> DeviceCatalog::microphones(platform::AudioCapture &audio)
{
    QList<CaptureDevice> result;
    for (const AudioInput &input : audioInputs(audio))
        result.append(CaptureDevice { CaptureDevice::Kind::microphone, input.uniqueID, input.displayName });
    return result;
}

QList<CaptureDevice> DeviceCatalog::cameras(platform::VideoDevices &devices)
{
    QList<CaptureDevice> result;
    for (const platform::VideoDeviceInfo &info : devices.cameras())
        result.append(CaptureDevice { CaptureDevice::Kind::camera, info.path, nameOrUnknown(info.name) });
    return result;
}

std::optional<CaptureDevice> DeviceCatalog::camera(const QString &uniqueID, platform::VideoDevices &devices)
{
    // cameras() does not filter out empty paths, so without this test an empty identifier could
    // match such an entry.
    if (uniqueID.isEmpty())
        return std::nullopt;
    return findDevice(cameras(devices), [&](const CaptureDevice &d) { return d.uniqueID == uniqueID; });
}

std::optional<CaptureDevice> DeviceCatalog::microphone(const QString &uniqueID, platform::AudioCapture &audio)
{
    if (uniqueID.isEmpty())
        return std::nullopt;
    return findDevice(microphones(audio), [&](const CaptureDevice &d) { return d.uniqueID == uniqueID; });
}

std::optional<CaptureDevice> DeviceCatalog::defaultMicrophone(platform::AudioCapture &audio)
{
    const QList<CaptureDevice> all = microphones(audio);
    if (all.isEmpty())
        return std::nullopt;
    std::optional<QString> name;
    try {
        name = audio.defaultSourceName();
    } catch (const std::exception &error) {
        // The name stays unset here, so a failure falls through to the first microphone.
        qCDebug(lcDevices).noquote() << "no default sound input:" << error.what();
    }
    if (name) {
        // The list and the default name come from two separate queries; a default that is not in
        // the list, for example one plugged in between them, is passed over.
        if (auto found = findDevice(all, [&](const CaptureDevice &d) { return d.uniqueID == *name; }))
            return found;
    }
    return all.first();
}

std::optional<CaptureDevice> DeviceCatalog::defaultCamera(platform::VideoDevices &devices)
{
    const QList<CaptureDevice> all = cameras(devices);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

size_t qHash(const DeviceCatalog::AudioInput &input, size_t seed)
{
    // Covers the same four fields that the defaulted == compares, so equal inputs hash alike.
    // Leaving a field out would only cost collisions.
    return qHashMulti(seed, input.uniqueID, input.displayName, input.channels, input.sampleRate);
}

} // namespace ombrix::capture
