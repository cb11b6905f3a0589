#pragma once

#include "render/ExportPresets.h"
#include "render/SceneRenderSnapshot.h"
#include "services/AppAnalytics.h"

#include <QString>

#include <exception>

#include <optional>

namespace ombrix::exporting {

// The values only some flows supply; each present one adds its entry.
struct ExportAnalyticsExtras {
    std::optional<bool> copyToClipboard; // "copy_to_clipboard", file exports
    std::optional<QString> socialPlatform; // "social_platform", social posts
    std::optional<QString> sharePermission; // "share_permission", new shares
    std::optional<bool> teamScope; // "team_scope", new shares
    std::optional<QString> backendMode; // "backend_mode", shares and share updates
};

// The property dictionary every event of one export carries: "export_kind",
// "export_aspect", "export_fps" (the resolved profile's rate, not the setting),
// "export_quality" and "duration_bucket" (of the output duration, speed ramps
// applied: the renderer's own time map), then the extras that are present. Pure;
// any thread.
app::AppAnalytics::Properties analyticsProperties(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportSettings &settings, const ExportAnalyticsExtras &extras = {});

// `properties` with the error's classification added (AppAnalytics::errorProperties).
app::AppAnalytics::Properties withErrorProperties(
    app::AppAnalytics::Properties properties, const std::exception_ptr &error);

} // namespace ombrix::exporting
