/*
 * Builds the dictionary of properties for export events, and extends such a dictionary with an
 * error's classification when an export fails. The frame rate and the duration are not read from
 * the settings but derived through the snapshot's time map. Both functions return a dictionary of
 * their own and leave their arguments unchanged.
 */
#include "export/ExportAnalytics.h"

#include "render/ExportTimeMap.h"

#include <algorithm>

namespace ombrix::exporting {

app::AppAnalytics::Properties analyticsProperties(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportSettings &settings, const ExportAnalyticsExtras &extras)
{
    const render::ExportTimeMap timeMap(snapshot);
    // The profile is resolved from the map's span, whereas the bucket below is taken from its
    // output duration; the two are not interchangeable.
    const ExportProfile resolved = profile(kind, settings, timeMap.span(), snapshot.sourceSizeWithoutBackground());

    app::AppAnalytics::Properties properties;
    properties.insert(QStringLiteral("export_kind"), rawValue(kind));
    properties.insert(QStringLiteral("export_aspect"), rawValue(settings.aspect));
    properties.insert(QStringLiteral("export_fps"), qint64(resolved.fps));
    properties.insert(QStringLiteral("export_quality"), rawValue(settings.quality));
    properties.insert(
        QStringLiteral("duration_bucket"), app::AppAnalytics::durationBucketForSeconds(timeMap.outputDuration()));
    // An absent extra leaves its key out, so a present `false` still adds an entry and stays
    // distinct from a flow that has no such choice.
    if (extras.copyToClipboard)
        properties.insert(QStringLiteral("copy_to_clipboard"), *extras.copyToClipboard);
    if (extras.socialPlatform)
        properties.insert(QStringLiteral("social_platform"), *extras.socialPlatform);
    if (extras.sharePermission)
        properties.insert(QStringLiteral("share_permission"), *extras.sharePermission);
    if (extras.teamScope)
        properties.insert(QStringLiteral("team_scope"), *extras.teamScope);
    if (extras.backendMode)
        properties.insert(QStringLiteral("backend_mode"), *extras.backendMode);
    return properties;
}

app::AppAnalytics::Properties withErrorProperties(
    app::AppAnalytics::Properties properties, const std::exception_ptr &error)
{
    const app::AppAnalytics::Properties extra = app::AppAnalytics::errorProperties(error);
    // Inserting replaces an existing value, so on a shared key the error's entry wins.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        properties.insert(it.key(), it.value());
    return properties;
}

} // namespace ombrix::exporting
