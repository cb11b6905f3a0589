/*
 * Fills and edits the zoom regions of a take: planned from clicks, taken from a focus script, or
 * added and changed by hand. The suppression flag links these ways: a manual change sets it, both
 * automatic ones then leave the regions alone, and applying a cursor track clears it. Changes are
 * made on a copy of the list, which goes back through setZoomRegions.
 */
#include "editor/model/InteractionTimeline.h"
#include "editor/state/AutoZoomPlanner.h"
#include "editor/state/EditorDefaultsKeys.h"
#include "editor/state/EditorState.h"

#include "foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

const QString &kAutoZoomOnClicksKey = EditorDefaultsKeys::kAutoZoomOnClicks;
const QString kAutoZoomCinematicKey = QStringLiteral("kovaAutoZoomCinematic");

constexpr double kCinematicZoomScale = 1.2;
constexpr double kManualZoomScale = 1.2;
constexpr double kManualZoomGap = 0.15; // kept between an added zoom and its neighbours
constexpr double kShortestManualZoom = 0.4;

// Stable, so regions with the same start keep their order.
void sortByStart(QList<ZoomRegion> &zooms)
{
    std::stable_sort(
        zooms.begin(), zooms.end(), [](const ZoomRegion &a, const ZoomRegion &b) { return a.start < b.start; });
}

} // namespace

std::shared_ptr<const CinematicTrackerLoader> platformCinematicTrackerLoader()
{
    class NoCinematicVideo final : public CinematicTrackerLoader {
    public:
        std::shared_ptr<const CinematicTracker> load(const QUrl &) const override { return nullptr; }
    };
    // Made on the first call and shared by all later ones; the class has no state that callers
    // could disturb.
    static const auto loader = std::make_shared<const NoCinematicVideo>();
    return loader;
}

bool EditorState::automaticZoomsAllowed() const
{
    return !m_automaticZoomsSuppressed && m_zoomRegions.isEmpty();
}

void EditorState::applyAutoZoomFromClicks(const QList<model::ClickAnnotation> &clicks)
{
    // Only a stored false switches them off; a value that is no Bool counts as absent.
    if (m_automaticZoomsSuppressed || defaults().optionalBool(kAutoZoomOnClicksKey) == std::optional<bool>(false)) {
        // Regions already there stay; only the status changes.
        setAutoZoomStatus(AutoZoomStatus::unknown());
        return;
    }
    setAutoZoomStatus(AutoZoomStatus::computing());
    if (clicks.isEmpty()) {
        setAutoZoomStatus(AutoZoomStatus::noClicks());
        return;
    }
    // Refuses zero, negative, infinite and NaN durations. Nothing here tries again, so the clicks
    // have to be applied anew once the duration is known.
    if (!std::isfinite(m_duration) || !(m_duration > 0)) {
        setAutoZoomStatus(AutoZoomStatus::pendingDuration());
        return;
    }
    AutoZoomPlanInputs inputs;
    inputs.clicks = clicks;
    inputs.clips = m_clips;
    inputs.duration = m_duration;
    if (m_cursorTrack)
        inputs.cursorPoints = m_cursorTrack->points;
    inputs.cameraSmoothing = m_cameraSmoothing;
    const QList<ZoomRegion> zooms = planAutomaticZooms(inputs);
    // An empty plan also replaces the earlier regions and counts as applied.
    setZoomRegions(zooms);
    setAutoZoomsApplied(true);
    setAutoZoomStatus(
        zooms.isEmpty() ? AutoZoomStatus::noClicks() : AutoZoomStatus::ready(static_cast<int>(zooms.size())));
}

void EditorState::applyCinematicAutoZoom(const CinematicTracker &tracker)
{
    // The default is the reverse of the one for clicks: without a stored true these zooms stay
    // off.
    if (m_automaticZoomsSuppressed || defaults().optionalBool(kAutoZoomCinematicKey) != std::optional<bool>(true))
        return;
    const QList<ZoomRegion> zooms = tracker.zoomRegions(m_duration, kCinematicZoomScale);
    // Unlike an empty click plan, an empty script leaves the present regions in place.
    if (zooms.isEmpty())
        return;
    setZoomRegions(zooms);
    selectZoom(zooms.first().id);
}

bool EditorState::loadCursorTrack(const QUrl &url)
{
    const std::optional<library::CursorTelemetry> track = library::readCursorTelemetry(url.toLocalFile());
    return track && applyCursorTrack(url, *track);
}

bool EditorState::applyCursorTrack(const QUrl &url, const library::CursorTelemetry &track)
{
    const QList<model::ClickAnnotation> annotations = editor::annotationsFromClicks(track.points, track.sampleHz);
    // Refused before anything changes, so the earlier track and its zooms remain.
    if (annotations.isEmpty())
        return false;
    // This track replaces one still loading in the background.
    ++m_cursorTrackLoadGeneration;
    // Has to come before applyAutoZoomFromClicks, which gives up while the flag is set. The track
    // is stored before that call too, because the planner inputs take their cursor points from it.
    setAutomaticZoomsSuppressed(false);
    m_cursorTrack = track;
    m_cursorTrackURL = url;
    setAnnotations(annotations);
    if (const QList<model::CursorInteraction> interactions
        = editor::interactionsFromTelemetry(track.points, track.sampleHz);
        !interactions.isEmpty())
        setCursorInteractions(interactions);
    // Cleared separately because applyAutoZoomFromClicks can return early, for instance without a
    // duration, and the old track's zooms would then remain.
    setZoomRegions({});
    applyAutoZoomFromClicks(annotations);
    return true;
}

void EditorState::addZoomAtPlayhead(double time)
{
    // A tenth of the take within limits: 1.5 for a duration of 10, 2 for 20, 3 for 60.
    const double length = std::clamp(0.1 * m_duration, 1.5, 3.0);
    double start = std::max(m_trimStart, time - length / 2);
    QList<ZoomRegion> sorted = m_zoomRegions;
    sortByStart(sorted);
    // One pass is enough because the list is sorted and the start only moves later. With length 2
    // and the playhead at 5 the start is 4; a zoom from 3 to 5 moves it to 5.15, and one from 6 to
    // 7 moves it on to 7.15.
    for (const ZoomRegion &zoom : std::as_const(sorted)) {
        if (start < zoom.end + kManualZoomGap && zoom.start - kManualZoomGap < start + length)
            start = zoom.end + kManualZoomGap;
    }
    const double end = std::min(start + length, m_trimEnd);
    // Written as a negation so that NaN is refused too. A start of 7.15 with the trim ending at
    // 7.4 leaves 0.25, and nothing is added.
    if (!(end - start >= kShortestManualZoom))
        return;
    pushUndo();
    setAutomaticZoomsSuppressed(true);
    const ZoomRegion added { QUuid::createUuid(), start, end, kManualZoomScale, 0.5, 0.5, true, 0.5 };
    QList<ZoomRegion> zooms = m_zoomRegions;
    zooms.append(added);
    sortByStart(zooms);
    setZoomRegions(zooms);
    selectZoom(added.id);
}

void EditorState::updateZoom(const QUuid &id, const std::function<void(ZoomRegion &)> &change)
{
    const auto it = std::find_if(
        m_zoomRegions.cbegin(), m_zoomRegions.cend(), [&id](const ZoomRegion &zoom) { return zoom.id == id; });
    if (it == m_zoomRegions.cend())
        return;
    // The iterator belongs to the member list; the index also fits the copy that is changed.
    const qsizetype index = it - m_zoomRegions.cbegin();
    setAutomaticZoomsSuppressed(true);
    QList<ZoomRegion> zooms = m_zoomRegions;
    change(zooms[index]);
    setZoomRegions(zooms);
}

bool EditorState::canPickSelectedZoomFocus() const
{
    if (!m_selectedZoomID)
        return false;
    const auto it = std::find_if(m_zoomRegions.cbegin(), m_zoomRegions.cend(),
        [this](const ZoomRegion &zoom) { return zoom.id == *m_selectedZoomID; });
    // A selected id that is no longer in the list gives false, as does a zoom that follows the
    // cursor.
    return it != m_zoomRegions.cend() && !it->followCursor;
}

} // namespace ombrix::editor
