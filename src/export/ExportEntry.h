#pragma once

#include "export/ExportPlacement.h"
#include "export/FileClipboard.h"
#include "render/ExportPresets.h"
#include "render/RenderProgress.h"
#include "render/SceneRenderSnapshot.h"
#include "services/KovaTheme.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace ombrix::exporting {

// The renderer as the export job sees it: a snapshot becomes a file in the private
// render folder (with its companion beside it); progress is reported from render
// threads; a stop request ends it with the export error's cancelled kind.
using RenderExport = std::function<QCoro::Task<QString>(render::SceneRenderSnapshot snapshot, ExportKind kind,
    ExportSettings settings, render::RenderProgressCallback progress, std::stop_token stop)>;

// What the editor's export uses besides the queue. Every empty member has a working
// default: a new SceneVideoExporter per job, the desktop clipboard, the application's
// appearance and rename(2).
struct ExportServices {
    RenderExport render;
    std::shared_ptr<FileClipboard> clipboard;
    std::function<app::Appearance()> appearance;
    RenameFile rename;
};

// The name a kind's rows carry: "Web 1080p", "4K 60", "Vertical (9:16)",
// "Square (1:1)", "GIF".
QString exportKindDisplayName(ExportKind kind);

} // namespace ombrix::exporting
