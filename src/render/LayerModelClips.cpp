/*
 * Passes a take's clips through the composition model and back: a single-recording document is
 * built from them, resolved, and its screen layer's spans become clips again. Ids and source files
 * come from the input clips, times from the spans.
 */
#include "render/LayerModelClips.h"

#include "model/CompositionDocument.h"
#include "model/TakeCompositionDocument.h"

#include <algorithm>

namespace ombrix::render {

QList<model::Clip> clipsFromResolvedLayers(const QList<model::Clip> &clips, const model::ResolvedComposition &resolved)
{
    const auto screen = std::find_if(resolved.layers.begin(), resolved.layers.end(),
        [](const model::ResolvedLayer &layer) { return layer.kind == model::LayerKind::screen; });
    // Spans and clips are paired by index below, so without a screen layer or with differing
    // counts the input is returned unchanged.
    if (screen == resolved.layers.end() || screen->spans.size() != clips.size())
        return clips;
    QList<model::Clip> out;
    out.reserve(clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const model::ResolvedLayer::Span &span = screen->spans.at(i);
        // A span starting at 5 whose head gap starts at 3.5 gives a gap of 1.5; negative results
        // become 0.
        const double gap = span.compositionStart - span.headGapStart;
        out.append(model::Clip {
            clips.at(i).id, clips.at(i).sourceFile, span.sourceStart, span.sourceEnd, gap > 0 ? gap : 0 });
    }
    return out;
}

QList<model::Clip> resolveClipsThroughLayerModel(const QList<model::Clip> &clips)
{
    if (clips.isEmpty())
        return clips;
    const model::CompositionDocument document = model::CompositionDocument::singleRecording(
        clips, clips.first().sourceFile, QUuid::createUuid(), model::takeSourceDuration(clips, 0), 0, 0);
    return clipsFromResolvedLayers(clips, document.resolve());
}

} // namespace ombrix::render
