#pragma once

#include "export/ExportController.h"
#include "render/ExportPresets.h"
#include "render/RenderProgress.h"
#include "render/SceneRenderSnapshot.h"
#include "services/AppAnalytics.h"
#include "share/clients/ShareClientSupport.h"

#include <QString>

#include <cstdint>
#include <exception>

class QNetworkAccessManager;

// What the new-share and share-update jobs share: their progress bands, the texts of
// sizes, the clean-up of renders and the network they send on.
namespace ombrix::share::flows {

// Rendering fills 0...0.74 of a share's bar; uploads and creation the rest up to 0.99.
inline constexpr double kRenderBand = 0.74;

// A size as a file manager writes it: SI units, three significant digits, trailing
// zeros dropped ("61.2 MB", "600 MB", "1.25 GB").
QString fileSizeText(std::int64_t bytes);

// The seconds a render of the snapshot lasts: trimEnd - trimStart, 0 when negative or
// not a number.
double trimmedDuration(const render::SceneRenderSnapshot &snapshot);

// The profile of one attempt: the kind with the attempt's settings, the trimmed length
// and the snapshot's size without a background.
exporting::ExportProfile attemptProfile(
    const render::SceneRenderSnapshot &snapshot, exporting::ExportKind kind, const exporting::ExportSettings &settings);

// The render progress of one attempt: min(p x 0.74, 0.74), with the renderer's line or
// `label` + " · " + the attempt's profile summary. Callable from render threads.
render::RenderProgressCallback attemptProgress(
    exporting::ExportProgressReporter reporter, const QString &label, const QString &summary);

// Deletes a render and its companion; nothing for an empty path. Never fails.
void removeRender(const QString &file);

// The options' network access manager, else one of the process (GUI thread).
QNetworkAccessManager &networkOf(const ShareClientOptions &options);

} // namespace ombrix::share::flows
