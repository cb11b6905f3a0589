/*
 * Connects the editor's caption interface to the export snapshot code and the automatic captioner.
 * Timeline captions run in two stages, a read of the state now and a job that samples and
 * transcribes later. Captions from a recording go through prepared audio instead, which is handed
 * from call to call and finally given to removeTemporaryAudio. The service has no fields, and one
 * shared instance is handed out.
 */
#include "editor/state/EditorServices.h"
#include "export/ExportSnapshot.h"
#include "render/AutoCaptioner.h"
#include "services/KovaTheme.h"

#include <memory>
#include <utility>

namespace ombrix::editor {

namespace {

// Caption generation of the editor: the take frozen into render-snapshot inputs on
// the GUI thread, sampled and mixed on the worker.
class SnapshotCaptionService final : public CaptionService {
public:
    TimelineJob prepareTimeline(const EditorState &state) override
    {
        // Everything the job needs is read here, so edits made after this call do not reach its
        // captions.
        exporting::SnapshotInputs inputs
            = exporting::readSnapshotInputs(state, std::nullopt, app::KovaTheme::currentAppearance());
        // The closure owns the inputs and captures no reference to the state, which lets it run
        // later on another thread.
        return [inputs = std::move(inputs)](const QLocale &locale) {
            const render::SceneRenderSnapshot snapshot = exporting::sampleSnapshot(inputs);
            return render::AutoCaptioner::transcribeTimeline(snapshot, locale);
        };
    }
    PreparedAudio prepareAudio(const QString &recordingPath) override
    {
        return render::AutoCaptioner::prepareAudio(recordingPath);
    }
    QList<model::CaptionSegment> transcribePreparedAudio(const PreparedAudio &audio, const QLocale &locale) override
    {
        return render::AutoCaptioner::transcribePreparedAudio(audio, locale);
    }
    void removeTemporaryAudio(const PreparedAudio &audio) override
    {
        render::AutoCaptioner::removeTemporaryAudio(audio);
    }
    void saveCaptions(const QList<model::CaptionSegment> &captions, const QString &recordingPath) override
    {
        render::AutoCaptioner::saveCaptions(captions, recordingPath);
    }
};

} // namespace

std::shared_ptr<CaptionService> defaultCaptionService()
{
    // Built on the first call, with thread-safe initialisation, and kept alive by this reference
    // when callers drop theirs.
    static const std::shared_ptr<CaptionService> service = std::make_shared<SnapshotCaptionService>();
    return service;
}

} // namespace ombrix::editor
