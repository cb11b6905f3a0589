#pragma once

#include "export/ExportController.h"
#include "export/ExportPlacement.h"
#include "export/ExportSnapshot.h"
#include "export/FileClipboard.h"
#include "render/ExportPresets.h"
#include "render/RenderProgress.h"
#include "render/SceneRenderSnapshot.h"
#include "services/KovaTheme.h"

#include <QCoroTask>
#include <QString>

#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::exporting {

// The renderer as the export job sees it: a snapshot becomes a file in the private
// render folder (with its companion beside it); progress is reported from render
// threads; a stop request ends it with the export error's cancelled kind.
using RenderExport = std::function<QCoro::Task<QString>(render::SceneRenderSnapshot snapshot, ExportKind kind,
    ExportSettings settings, render::RenderProgressCallback progress, std::stop_token stop)>;

// Answers a caller (an agent) that waits for a new share's link of `take`: the link, the
// export kind's name ("web1080", "fourK", …) and the take's window title. GUI thread.
using ReplyShareURL = std::function<void(
    const QUuid &take, const QUrl &link, const QString &kind, const std::optional<QString> &sourceTitle)>;

// What the editor's exports and shares use besides the queue. Every empty member has a
// working default: a new SceneVideoExporter per job, the desktop clipboard, the
// application's appearance, rename(2), no one to answer, and the desktop's opener.
struct ExportServices {
    RenderExport render;
    std::shared_ptr<FileClipboard> clipboard;
    std::function<app::Appearance()> appearance;
    RenameFile rename;
    ReplyShareURL replyShareURL;
    platform::DesktopOpener *opener = nullptr;
};

// A queued job's render: samples the frozen take on a worker, then renders it with
// `kind` and `settings` through the services' renderer, its progress to `reporter`;
// a stop before or after either step ends with the export error's cancelled kind.
// Gives the rendered file.
QCoro::Task<QString> sampleAndRender(SnapshotInputs inputs, ExportKind kind, ExportSettings settings,
    const ExportServices &services, ExportProgressReporter reporter, std::stop_token stop);

// The outside places a social post hands its video to.
enum class SocialPlatform { x, linkedin, youtube, notion, messages };
// "X (Twitter)", "LinkedIn", "YouTube", "Notion", "Messages".
QString socialPlatformDisplayName(SocialPlatform platform);
// The analytics value: "x", "linkedin", "youtube", "notion", "messages".
QString socialPlatformRawValue(SocialPlatform platform);
// The kind a post renders with: web1080 for YouTube, vertical for the others.
ExportKind socialPlatformExportKind(SocialPlatform platform);
// The platform's web page where a post is composed; none for Messages, whose post goes
// to the desktop's mail composer.
std::optional<QUrl> socialPlatformComposeURL(SocialPlatform platform);

// The name a kind's rows carry: "Web 1080p", "4K 60", "Vertical (9:16)",
// "Square (1:1)", "GIF".
QString exportKindDisplayName(ExportKind kind);

} // namespace ombrix::exporting
