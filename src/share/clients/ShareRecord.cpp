/*
 * Computes the values that describe a share: its upload limit, playing time, JSON record and
 * render settings. ShareRecord::make takes the duration from the snapshot and the pixel size from
 * the export profile, and toJson writes the stored values without computing them again. The
 * functions share no mutable state, and out-of-range numbers become fixed values instead of
 * errors.
 */
#include "share/clients/ShareRecord.h"

#include "foundation/UserDefaults.h"
#include "render/SceneRenderSnapshot.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace ombrix::share {

using exporting::ExportFPSOption;
using exporting::ExportProfile;
using exporting::ExportQuality;
using exporting::ExportSettings;

namespace {

constexpr double kMebibyte = 1'048'576.0;

double trimmedLength(const render::SceneRenderSnapshot &snapshot)
{
    const double difference = snapshot.trimEnd - snapshot.trimStart;
    return difference >= 0 ? difference : 0; // NaN reads as 0 too
}

} // namespace

ShareUploadResult localShareUploadResult(const QString &localPath)
{
    const QUrl file = QUrl::fromLocalFile(localPath);
    return ShareUploadResult { file, localPath, file };
}

std::int64_t maxShareUploadBytes(const UserDefaults &defaults)
{
    // The negated comparison also sends NaN to the default. A setting of 10.5 gives 11,010,048
    // bytes.
    const double megabytes = defaults.doubleValue(QString::fromLatin1(kShareMaxUploadMBKey), 0);
    if (!(megabytes > 0))
        return kDefaultShareMaxUploadBytes;
    const double bytes = std::floor(megabytes * kMebibyte);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!(bytes < 9'223'372'036'854'775'808.0))
        return std::numeric_limits<std::int64_t>::max();
    // The cast is defined only because the range test above came first; converting a double that
    // doesn't fit is undefined behaviour.
    return static_cast<std::int64_t>(bytes);
}

double shareDuration(const render::SceneRenderSnapshot &snapshot)
{
    const double trimmed = trimmedLength(snapshot);
    double saved = 0;
    for (const model::SpeedRamp &ramp : snapshot.speedRamps) {
        const double length = ramp.length();
        // A 10 s ramp at speed 2 saves 5 s, so a 60 s trim plays for 55 s. At speed 0.5 the same
        // ramp saves -10 s, and the share plays for 70 s.
        saved += length - length / ramp.effectiveSpeed();
    }
    const double duration = trimmed - saved;
    return duration > 0 ? duration : 0;
}

ShareRecord ShareRecord::make(const Input &input, const render::SceneRenderSnapshot &snapshot)
{
    const ExportProfile profile = input.profile ? *input.profile
                                                : exporting::profile(input.kind, ExportSettings {},
                                                    trimmedLength(snapshot), snapshot.sourceSizeWithoutBackground());
    ShareRecord record;
    record.id = input.shareID;
    record.title = input.title;
    record.videoURL = input.publicVideoURL;
    record.videoPath = input.videoPath;
    record.duration = shareDuration(snapshot);
    // Truncation toward zero; a side that is not a finite number of pixels counts as 0.
    const auto pixels = [](double side) {
        // The bound lies below 2^63, so the conversion to a 64-bit integer can't overflow.
        return std::isfinite(side) && std::fabs(side) < 9e18 ? static_cast<std::int64_t>(side) : 0;
    };
    record.width = pixels(profile.size.width());
    record.height = pixels(profile.size.height());
    record.exportKind = input.kind;
    record.permission = input.permission;
    record.sidecarURL = input.sidecarURL;
    return record;
}

QJsonObject ShareRecord::toJson() const
{
    // Addresses are written fully percent-encoded, so a space in a file name becomes %20 in the
    // record.
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("title"), title },
        { QStringLiteral("video_url"), videoURL.toString(QUrl::FullyEncoded) },
        { QStringLiteral("video_path"), videoPath },
        { QStringLiteral("duration"), duration },
        { QStringLiteral("width"), QJsonValue(static_cast<qint64>(width)) },
        { QStringLiteral("height"), QJsonValue(static_cast<qint64>(height)) },
        { QStringLiteral("export_kind"), model::rawValue(exportKind) },
        { QStringLiteral("visibility"), QStringLiteral("public") },
        { QStringLiteral("permission"), permission },
    };
    if (sidecarURL)
        object.insert(QStringLiteral("sidecar_url"), sidecarURL->toString(QUrl::FullyEncoded));
    return object;
}

QList<ExportSettings> shareExportAttempts(const ExportSettings &settings, std::int64_t targetBytes)
{
    ExportSettings first = settings;
    // Set before the comparisons below: with another target size, the caller's settings could
    // never equal a candidate.
    first.targetBytes = targetBytes;
    QList<ExportSettings> attempts { first };
    for (const double cap : { 1280.0, 960.0, 640.0 }) {
        const ExportSettings candidate { settings.aspect, ExportFPSOption::fps24, ExportQuality::compact, cap,
            targetBytes };
        // If the caller already asks for compact quality at 24 fps capped at 960 and its other
        // fields match, that candidate is skipped and the list is caller, 1280, 640.
        if (!attempts.contains(candidate))
            attempts.append(candidate);
    }
    return attempts;
}

} // namespace ombrix::share
