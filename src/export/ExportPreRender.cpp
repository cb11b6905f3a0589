#include "editor/state/EditorServices.h"
#include "export/ExportSnapshot.h"
#include "foundation/Async.h"
#include "model/ExportKind.h"
#include "render/ExportPresets.h"
#include "render/pipeline/SceneVideoExporter.h"
#include "services/KovaTheme.h"

#include <memory>
#include <utility>

namespace ombrix::editor {

namespace {

// The editor's pre-render into the export caches: the take as a 1080p web export with
// every setting automatic, rendered and thrown away so that the caches hold its
// frames and segments when the user exports.
class ExportCachePreRender final : public PreRenderService {
public:
    Job prepare(const EditorState &state) override
    {
        exporting::SnapshotInputs inputs
            = exporting::readSnapshotInputs(state, std::nullopt, app::KovaTheme::currentAppearance());
        return [inputs = std::move(inputs)](std::stop_token stop) {
            if (stop.stop_requested())
                return;
            render::SceneRenderSnapshot snapshot = exporting::sampleSnapshot(inputs);
            if (stop.stop_requested())
                return;
            render::SceneVideoExporter exporter;
            ombrix::waitFor(exporter.prewarmCache(
                std::move(snapshot), model::ExportKind::web1080, exporting::ExportSettings {}, stop));
        };
    }
};

} // namespace

std::shared_ptr<PreRenderService> defaultPreRenderService()
{
    static const std::shared_ptr<PreRenderService> service = std::make_shared<ExportCachePreRender>();
    return service;
}

} // namespace ombrix::editor
