#pragma once

#include "render/ExportPresets.h"
#include "share/transport/ShareTemporaryFiles.h" // localFileSize

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace ombrix {
class UserDefaults;
}
namespace ombrix::render {
struct SceneRenderSnapshot;
}

// The pieces every share backend and share job reads: the record of an uploaded
// file, the upload size limit of the Supabase and bring-your-own backends, the JSON
// record of one share and the export settings a share tries in turn (the size of a
// local file, localFileSize, comes with the transports' file helpers). Pure values and functions, callable from any
// thread.
namespace ombrix::share {

// The user-defaults key of the share size limit, in mebibytes (a double).
inline constexpr const char *kShareMaxUploadMBKey = "kovaShareMaxUploadMB";
// The limit without a setting: 48 MiB.
inline constexpr std::int64_t kDefaultShareMaxUploadBytes = 50'331'648;

// One uploaded file of a share. A hosted share uploads nothing before it is created:
// its result is local (see localShareUploadResult).
struct ShareUploadResult {
    QUrl publicURL; // where the file can be fetched after the upload
    QString path; // the file's path on the backend (storage object path)
    std::optional<QUrl> localFileURL; // the local file a local result stands for

    friend bool operator==(const ShareUploadResult &, const ShareUploadResult &) = default;
};

// The local result of a file that stays on disk until the hosted share is created:
// publicURL and localFileURL are the file's URL, path its local path.
ShareUploadResult localShareUploadResult(const QString &localPath);

// The upload limit of the Supabase and bring-your-own clients: the integer part of
// "kovaShareMaxUploadMB" x 1,048,576 when the setting is above 0 (no upper cap; a
// count beyond 64 bits gives INT64_MAX), else 50,331,648. Never fails.
std::int64_t maxShareUploadBytes(const UserDefaults &defaults);

// The length a share plays for: the trimmed range (trimEnd - trimStart, 0 when
// negative or not a number) less what the speed ramps save (a ramp's length less its
// length at its speed, the speed at least 0.1), 0 when negative. Ramps are taken as
// they are: not clipped to the trim, and a slow one adds time.
double shareDuration(const render::SceneRenderSnapshot &snapshot);

// The JSON record of one share: a row of the Supabase metadata table and the body the
// bring-your-own backend's shares endpoint takes. Every value is computed when the
// record is made; toJson() has exactly ten keys, eleven with a sidecar.
struct ShareRecord {
    QString id;
    QString title;
    QUrl videoURL;
    QString videoPath;
    double duration = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    exporting::ExportKind exportKind = exporting::ExportKind::web1080;
    QString permission; // "view", "comment" or "edit"
    std::optional<QUrl> sidecarURL;

    struct Input {
        QString shareID; // also the upload folder of the share's files
        QString title;
        QUrl publicVideoURL;
        QString videoPath;
        std::optional<QUrl> sidecarURL;
        exporting::ExportKind kind = exporting::ExportKind::web1080;
        // The profile of the uploaded export when the caller has it; otherwise the
        // kind's profile with default settings for the trimmed length and the
        // snapshot's own size without a background.
        std::optional<exporting::ExportProfile> profile;
        QString permission;
    };

    // Width and height are the profile's size truncated to integers (1919.6 -> 1919).
    static ShareRecord make(const Input &input, const render::SceneRenderSnapshot &snapshot);

    // Keys "id", "title", "video_url", "video_path", "duration", "width", "height",
    // "export_kind", "visibility" (always "public"), "permission", and "sidecar_url"
    // only with a sidecar.
    QJsonObject toJson() const;

    friend bool operator==(const ShareRecord &, const ShareRecord &) = default;
};

// The export settings a share renders with, in turn: the caller's own settings, then
// compact 24 fps candidates capped at 1280, 960 and 640 pixels in the caller's aspect,
// each left out when an equal entry is already listed. Three or four entries, the
// caller's always first; every entry carries `targetBytes`.
QList<exporting::ExportSettings> shareExportAttempts(
    const exporting::ExportSettings &settings, std::int64_t targetBytes);

} // namespace ombrix::share
