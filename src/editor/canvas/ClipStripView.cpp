/*
 * Draws the overlay, screen and voice clips of a take as rows and turns presses, drags, clicks and
 * menus on them into edits. stateChanged builds what painting and hit testing read: time indexes,
 * file paths, screen starts and waveforms; these hold indices into the state's lists, so it has to
 * run again after the lists change. A trim or a move along the lane lives in a preview until
 * release, and the displayed geometry functions put that preview in place of the clip's stored
 * values, so drawing and hit testing agree. Carrying a screen clip over others instead reorders
 * the state at once. One snapshot per gesture makes its undo step.
 */
#include "editor/canvas/ClipStripView.h"

#include "editor/canvas/ClipFrameStrip.h"
#include "editor/canvas/WaveformCache.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "foundation/WorkerPool.h"
#include "library/TakeFileReference.h"
#include "model/ClipComposition.h"
#include "model/ClipSourceDurationCache.h"
#include "services/KovaTheme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <set>

namespace ombrix::editor {

namespace {

constexpr double kScreenAspect = 16.0 / 9.0;
constexpr double kOverlayAspect = 0.5625;
constexpr double kLabelLeading = 16;
constexpr double kLabelSpacing = 4;
constexpr int kWaveformPeaks = WaveformView::kTargetCount;
// Past this many remembered tile pictures, stateChanged empties the whole map; painting fills it
// again from the frame cache.
constexpr qsizetype kLastTilesLimit = 4000;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The overlay lanes' purple pair (the platform's standard purple in both appearances).
QColor overlayPurple(bool dark)
{
    return dark ? QColor::fromRgbF(0.749f, 0.353f, 0.949f) : QColor::fromRgbF(0.686f, 0.322f, 0.871f);
}

QColor themeColor(app::KovaTheme::Color color, bool dark)
{
    return app::KovaTheme::resolve(color, dark ? app::Appearance::Dark : app::Appearance::Light);
}

// The context has to equal the one in the QT_TRANSLATE_NOOP marks of the menus, or their titles
// would not be found in the catalogue.
QString translated(const char *text)
{
    return QCoreApplication::translate("ClipStripView", text);
}

// The picture drawn over a tile: scaled to fill it, the overflow cropped evenly.
QRectF fillSource(const QPixmap &picture, const QRectF &tile)
{
    // Cropping is worked out in device-independent units and scaled back at the end, because
    // drawPixmap takes its source rectangle in the picture's own pixels.
    const double ratio = picture.devicePixelRatio();
    const double pw = picture.width() / ratio;
    const double ph = picture.height() / ratio;
    // An empty picture or tile has no usable aspect ratio; answering with the whole picture avoids
    // dividing by zero.
    if (pw <= 0 || ph <= 0 || tile.width() <= 0 || tile.height() <= 0)
        return QRectF(0, 0, picture.width(), picture.height());
    const double tileAspect = tile.width() / tile.height();
    double sw = pw;
    double sh = ph;
    // A wide picture loses its sides, a tall one its top and bottom. A 160 × 90 picture on a
    // square tile keeps 90 × 90 starting at x = 35.
    if (pw / ph > tileAspect)
        sw = ph * tileAspect;
    else
        sh = pw / tileAspect;
    return QRectF((pw - sw) / 2 * ratio, (ph - sh) / 2 * ratio, sw * ratio, sh * ratio);
}

} // namespace

// m_receiver stands for the strip's lifetime in asynchronous callbacks: it dies with the strip,
// and callbacks that capture `this` are tied to it. A null waveform cache means the shared one,
// fetched when stateChanged needs it.
ClipStripView::ClipStripView()
    : m_frames(&ClipFrameCache::shared())
    , m_waveformCache(nullptr)
    , m_receiver(std::make_unique<QObject>())
    , m_micSymbol(QStringLiteral("mic.fill"), QSize(8, 8))
    , m_videoSymbol(QStringLiteral("video.fill"), QSize(8, 8))
    , m_photoSymbol(QStringLiteral("photo.fill"), QSize(8, 8))
    , m_sealSymbol(QStringLiteral("seal.fill"), QSize(8, 8))
{
    m_boldFont.setPixelSize(9);
    m_boldFont.setWeight(QFont::Bold);
    m_semiboldFont.setPixelSize(9);
    m_semiboldFont.setWeight(QFont::DemiBold);
    m_digitsFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_digitsFont.setPixelSize(9);
}

ClipStripView::~ClipStripView() = default;

void ClipStripView::setFrameCache(ClipFrameCache *cache)
{
    // Null goes back to the shared cache. The remembered tiles came from the former cache and are
    // dropped with it.
    m_frames = cache ? cache : &ClipFrameCache::shared();
    m_lastTiles.clear();
}

void ClipStripView::setWaveformCache(WaveformCache *cache)
{
    m_waveformCache = cache;
    // The waveforms were loaded through the former cache; the next stateChanged makes and loads
    // them anew.
    m_waveforms.clear();
}

void ClipStripView::requestRepaint(const QRectF &rect)
{
    if (m_repaint)
        m_repaint(rect);
}

// --- Layout -----------------------------------------------------------------------------

ClipStripView::Rows ClipStripView::rows(const TimelineLaneContext &context)
{
    // Stacks the lanes from the top: overlays, screen, voice. The offsets count from the top of
    // the strip's frame. Two overlay lanes of 24 and a screen lane of 40 put the screen at 48 and
    // the voice lane at 88; without voice clips the height ends there as well.
    const TimelineLaneStackLayout &layout = context.geometry->lanes;
    Rows rows;
    if (!context.state->videoOverlays().isEmpty()) {
        rows.overlayRows = TimelineLaneStackLayout::overlayLaneCount(*context.state);
        rows.overlayBand = layout.overlayHeight * rows.overlayRows;
    }
    rows.screenTop = rows.overlayBand;
    rows.audioTop = rows.overlayBand + layout.screenHeight;
    rows.height = rows.audioTop + (context.state->voiceClips().isEmpty() ? 0 : layout.audioHeight);
    return rows;
}

void ClipStripView::stateChanged(const TimelineLaneContext &context)
{
    const EditorState &state = *context.state;
    // Kept for the functions that get no context, such as the index lookups, the screen starts and
    // repaintFrom.
    m_state = context.state;
    m_frame = context.frame;
    // The set drops duplicates and sorts, so a lane used by several overlays gets a single row and
    // unused lane numbers leave no gap.
    std::set<int> lanes;
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        lanes.insert(overlay.lane);
    m_overlayRows.clear();
    int row = 0;
    // Walked from the highest lane down, which puts that lane in the top row: lanes 0, 2 and 5 get
    // rows 2, 1 and 0.
    for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        m_overlayRows.insert(*it, row++);

    m_overlays.clear();
    for (int i = 0; i < state.videoOverlays().size(); ++i) {
        const model::VideoOverlayClip &clip = state.videoOverlays()[i];
        // Indexed under the stored times together with the position in the state's list. A running
        // preview is not in here, which is why hit testing and painting treat the edited clip
        // separately.
        m_overlays.add(clip.startTime, clip.startTime + clip.duration, i);
    }
    m_overlays.finish();

    // Files are looked up once per name, not per clip or paint.
    const QString folder = QFileInfo(state.videoURL().toLocalFile()).absolutePath();
    QHash<QString, QString> files;
    for (const model::Clip &clip : state.clips()) {
        if (files.contains(clip.sourceFile))
            continue;
        // A path found earlier is reused, while a file that was not found is stored as an empty
        // string and looked up again at the next change. Names no clip uses any more fall out,
        // because the map is built anew.
        const QString known = m_screenFiles.value(clip.sourceFile);
        files.insert(clip.sourceFile,
            !known.isEmpty() ? known : library::resolveInTakeFolder(folder, clip.sourceFile).value_or(QString()));
    }
    m_screenFiles = std::move(files);
    // Needs m_state, set above, and has to follow each change of the clips, since the rows' places
    // are read from these arrays.
    rebuildScreenStarts();

    m_voiceClips.clear();
    std::set<QUuid> voiceIDs;
    for (int i = 0; i < state.voiceClips().size(); ++i) {
        const model::AudioClip &clip = state.voiceClips()[i];
        m_voiceClips.add(clip.startTime, clip.startTime + clip.duration, i);
        // Collected so that waveforms of clips that have gone can be told apart below.
        voiceIDs.insert(clip.id);
    }
    m_voiceClips.finish();

    // One waveform per voice clip, kept while the clip plays the same file.
    for (auto it = m_waveforms.begin(); it != m_waveforms.end();) {
        if (!voiceIDs.contains(it->first))
            it = m_waveforms.erase(it);
        else
            ++it;
    }
    WaveformCache &cache = m_waveformCache ? *m_waveformCache : WaveformCache::shared();
    const QColor blue = withAlpha(themeColor(app::KovaTheme::Color::blue, context.palette->dark), 0.88);
    for (const model::AudioClip &clip : state.voiceClips()) {
        const QString path = clip.url.isLocalFile() ? clip.url.toLocalFile() : QString();
        auto existing = m_waveforms.find(clip.id);
        // The colour is compared as well, so a change between light and dark makes a new waveform.
        // The source window is not compared, because paintAudioRow sets it at each paint.
        if (existing != m_waveforms.end() && existing->second.view->path() == path
            && existing->second.view->color() == blue)
            continue;
        // The receiver and the view are held by pointer, so their addresses stay valid for the
        // load when the entry is moved into the map. Replacing the entry destroys both.
        Waveform entry;
        entry.receiver = std::make_unique<QObject>();
        entry.view = std::make_unique<WaveformView>(
            path, blue, kWaveformPeaks, WaveformView::SourceWindow { clip.sourceStart, clip.duration });
        // A clip without a local file still gets a view, with an empty path; it matches at the
        // next change and nothing is loaded for it.
        if (!path.isEmpty())
            entry.view->load(cache, entry.receiver.get(), [this] { requestRepaint(); });
        m_waveforms.insert_or_assign(clip.id, std::move(entry));
    }
    if (m_lastTiles.size() > kLastTilesLimit)
        m_lastTiles.clear();
    warmDurations(state);
}

void ClipStripView::warmDurations(const EditorState &state)
{
    // Painting and the first trim look durations up without opening files; they are
    // measured here on a worker, once per file.
    QStringList paths;
    model::ClipSourceDurationCache &durations = model::ClipSourceDurationCache::shared();
    // Skips empty paths, durations already known and paths listed before, so a file shared by
    // several clips is measured once in this round.
    const auto consider = [&](const QString &path) {
        if (!path.isEmpty() && !durations.cachedDuration(path) && !paths.contains(path))
            paths.append(path);
    };
    for (const QString &file : std::as_const(m_screenFiles))
        consider(file);
    for (const model::VideoOverlayClip &clip : state.videoOverlays())
        consider(clip.url.isLocalFile() ? clip.url.toLocalFile() : QString());
    for (const model::AudioClip &clip : state.voiceClips())
        consider(clip.url.isLocalFile() ? clip.url.toLocalFile() : QString());
    if (paths.isEmpty())
        return;
    // The worker carries the pointer but does not look at it. The strip may be destroyed while
    // files are measured, so `this` is used only after the check on the GUI thread.
    QPointer<QObject> receiver = m_receiver.get();
    workerPool()->start([paths, receiver, this] {
        // The returned durations are ignored here; the calls are made to fill the shared cache
        // that trimAnchorFor's caller reads later.
        for (const QString &path : paths)
            model::ClipSourceDurationCache::shared().duration(path);
        // Back on the GUI thread, where the strip's receiver lives and dies.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, this] {
                if (receiver)
                    durationsWarmed();
            },
            Qt::QueuedConnection);
    });
}

void ClipStripView::durationsWarmed()
{
    // The waveforms' windows need the files' durations.
    for (auto &[id, waveform] : m_waveforms)
        waveform.view->recompute(true, waveform.view->lastWidth());
    requestRepaint();
}

// Lays the screen clips end to end, each one after its head offset. Offsets 1 and 0.5 with lengths
// 4 and 3 give 1 to 5 and 5.5 to 8.5. The displayed geometry is used, so a clip being trimmed or
// moved pushes the later ones along; every change of a preview that affects it therefore has to be
// followed by this call.
void ClipStripView::rebuildScreenStarts()
{
    if (!m_state)
        return;
    const QList<model::Clip> &clips = m_state->clips();
    m_screenStarts.resize(size_t(clips.size()));
    m_screenEnds.resize(size_t(clips.size()));
    double cursor = 0;
    for (int i = 0; i < clips.size(); ++i) {
        const ScreenGeometry g = displayedScreenGeometry(clips[i]);
        const double start = cursor + g.headOffset;
        m_screenStarts[size_t(i)] = start;
        m_screenEnds[size_t(i)] = start + g.length;
        cursor = start + g.length;
    }
}

// Where the clip's slot begins, before its own head offset. The sum stops ahead of the clip
// itself, which lets displayedScreenGeometry call this for the clip being moved without endless
// recursion. An unknown id yields the end of the last clip.
double ClipStripView::screenClipSlotStart(const QUuid &id) const
{
    if (!m_state)
        return 0;
    double sum = 0;
    for (const model::Clip &clip : m_state->clips()) {
        if (clip.id == id)
            break;
        const ScreenGeometry g = displayedScreenGeometry(clip);
        sum += g.headOffset + g.length;
    }
    return sum;
}

// Stored timing unless a preview concerns this clip. A trim replaces start, source start and
// duration; a move replaces the start alone.
ClipStripView::TimedGeometry ClipStripView::displayedOverlayTiming(const model::VideoOverlayClip &clip) const
{
    if (m_livePreview && m_livePreview->target.lane == ClipLane::overlay && m_livePreview->target.clipID == clip.id)
        return { m_livePreview->startTime, m_livePreview->sourceStart, m_livePreview->duration };
    if (m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::overlay
        && m_bodyDragPreview->clipID == clip.id)
        return { m_bodyDragPreview->startTime, clip.sourceStart, clip.duration };
    return { clip.startTime, clip.sourceStart, clip.duration };
}

// A screen clip has no start time of its own, only the gap before it, so a move is shown as a
// different head offset.
ClipStripView::ScreenGeometry ClipStripView::displayedScreenGeometry(const model::Clip &clip) const
{
    if (m_livePreview && m_livePreview->target.lane == ClipLane::screen && m_livePreview->target.clipID == clip.id)
        return { m_livePreview->sourceStart, m_livePreview->sourceEnd,
            std::max(m_livePreview->sourceEnd - m_livePreview->sourceStart, 0.0), m_livePreview->headOffset };
    const double length = std::max(clip.sourceEnd - clip.sourceStart, 0.0);
    // The dragged start less the slot start is the new gap: with a slot at 5, a drag to 7.5 shows
    // 2.5. Left of the slot the gap stays at 0, as a move along the lane does not pass the clip
    // before.
    if (m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::screen
        && m_bodyDragPreview->clipID == clip.id)
        return { clip.sourceStart, clip.sourceEnd, length,
            std::max(m_bodyDragPreview->startTime - screenClipSlotStart(clip.id), 0.0) };
    return { clip.sourceStart, clip.sourceEnd, length, clip.headOffset };
}

ClipStripView::TimedGeometry ClipStripView::displayedAudioTiming(const model::AudioClip &clip) const
{
    // A move is looked at before a trim for voice clips.
    if (m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::voice
        && m_bodyDragPreview->clipID == clip.id)
        return { m_bodyDragPreview->startTime, clip.sourceStart, clip.duration };
    if (m_livePreview && m_livePreview->target.lane == ClipLane::audio && m_livePreview->target.clipID == clip.id)
        return { m_livePreview->startTime, m_livePreview->sourceStart, m_livePreview->duration };
    return { clip.startTime, clip.sourceStart, clip.duration };
}

namespace {

QRectF rowRect(const TimelineGeometry &g, double start, double length, double minWidth, double top, double height)
{
    // A row does not begin left of the track's inset. Its width is its share of the shown time: 3
    // s of 60 on a 1200-point track is 60 points. Short clips are widened to the minimum, so a row
    // can cover more than its clip's time.
    const double x = std::max(g.x(start), TimelineGeometry::edgeInset);
    const double width = std::max(std::max(length, 0.0) / g.shownLength * g.trackWidth, minWidth);
    return QRectF(x, top, width, height);
}

} // namespace

// Uses the displayed timing, so the row follows a drag, but the stored lane, which a drag does not
// change.
QRectF ClipStripView::overlayRowRect(const TimelineLaneContext &context, int index) const
{
    const model::VideoOverlayClip &clip = context.state->videoOverlays().at(index);
    const TimedGeometry t = displayedOverlayTiming(clip);
    const double height = context.geometry->lanes.overlayHeight;
    return rowRect(*context.geometry, t.start, t.duration, overlayMinWidth,
        context.frame.top() + overlayRow(clip.lane) * height, height);
}

QRectF ClipStripView::screenRowRect(const TimelineLaneContext &context, int index) const
{
    const model::Clip &clip = context.state->clips().at(index);
    const ScreenGeometry g = displayedScreenGeometry(clip);
    // The start comes from the cumulative arrays and the length from the clip itself; both follow
    // the preview once rebuildScreenStarts has run.
    return rowRect(*context.geometry, screenClipStart(index), g.length, screenMinWidth,
        context.frame.top() + rows(context).screenTop, context.geometry->lanes.screenHeight);
}

QRectF ClipStripView::audioRowRect(const TimelineLaneContext &context, int index) const
{
    const model::AudioClip &clip = context.state->voiceClips().at(index);
    const TimedGeometry t = displayedAudioTiming(clip);
    return rowRect(*context.geometry, t.start, t.duration, audioMinWidth, context.frame.top() + rows(context).audioTop,
        context.geometry->lanes.audioHeight);
}

// Finds the clip's place in the list as it is now, or -1 when it is gone. Gestures keep the id
// rather than the index, because the list may change between press and release.
int ClipStripView::indexOfOverlay(const QUuid &id) const
{
    if (!m_state)
        return -1;
    const QList<model::VideoOverlayClip> &list = m_state->videoOverlays();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return -1;
}

int ClipStripView::indexOfVoice(const QUuid &id) const
{
    if (!m_state)
        return -1;
    const QList<model::AudioClip> &list = m_state->voiceClips();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return -1;
}

// Finds the row under a point in two steps: the indexes narrow the clips by time, then the drawn
// rectangle decides. Gaps in a lane, and points outside the strip, give nothing.
std::optional<ClipStripView::RowHit> ClipStripView::rowAt(const TimelineLaneContext &context, QPointF point) const
{
    const EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    if (!context.frame.contains(point) && point.y() != context.frame.bottom())
        return std::nullopt;
    const Rows r = rows(context);
    const double y = point.y() - context.frame.top();
    const double t = g.timeAt(point.x());
    // Short clips are drawn wider than their time, so the search is widened by the larger minimum
    // width in seconds. A minimum of 24 points at 0.05 s per point searches 1.2 s to each side.
    const double slack = std::max(audioMinWidth, overlayMinWidth) * g.secondsPerPoint();

    if (!state.voiceClips().isEmpty() && y >= r.audioTop && y <= r.height) {
        std::optional<RowHit> hit;
        const auto test = [&](int i) {
            const QRectF rect = audioRowRect(context, i);
            if (rect.contains(point) || (point.x() == rect.right() && point.y() >= rect.top()))
                hit = RowHit { ClipLane::audio, i, state.voiceClips()[i].id, rect };
        };
        m_voiceClips.forEachMeeting(t - slack, t + slack, test);
        // The index knows stored times only. While a preview runs, the edited clip may be drawn
        // elsewhere, so all voice clips are tested.
        if (m_bodyDragPreview || m_livePreview) {
            for (int i = 0; i < state.voiceClips().size(); ++i)
                test(i);
        }
        return hit;
    }
    if (y >= r.screenTop && y < r.audioTop) {
        // Starts and ends rise with the index: the rows meeting the time are adjacent.
        const auto first = std::lower_bound(m_screenEnds.begin(), m_screenEnds.end(), t - slack);
        for (auto it = first; it != m_screenEnds.end(); ++it) {
            const int i = int(it - m_screenEnds.begin());
            if (m_screenStarts[size_t(i)] > t + slack)
                break;
            const QRectF rect = screenRowRect(context, i);
            if (rect.contains(point))
                return RowHit { ClipLane::screen, i, state.clips()[i].id, rect };
        }
        return std::nullopt;
    }
    if (r.overlayRows > 0 && y >= 0 && y < r.overlayBand) {
        std::optional<RowHit> hit;
        const auto test = [&](int i) {
            const QRectF rect = overlayRowRect(context, i);
            // Where overlays of one lane overlap, the later one in the take wins, whatever order
            // the index reports them in.
            if (rect.contains(point) && (!hit || i > hit->index))
                hit = RowHit { ClipLane::overlay, i, state.videoOverlays()[i].id, rect };
        };
        m_overlays.forEachMeeting(t - slack, t + slack, test);
        if (m_bodyDragPreview || m_livePreview) {
            for (int i = 0; i < state.videoOverlays().size(); ++i)
                test(i);
        }
        return hit;
    }
    return std::nullopt;
}

QString ClipStripView::screenClipFile(const model::Clip &clip) const
{
    // Empty for a file that was not found; paintFrames then leaves the placeholder colour.
    return m_screenFiles.value(clip.sourceFile);
}

// --- Texts ------------------------------------------------------------------------------

QString ClipStripView::secondsText(double seconds)
{
    // One decimal with a point in every locale: 2.46 becomes 2.5s.
    return QString::asprintf("%.1fs", seconds);
}

QString ClipStripView::screenLabel(int index)
{
    return translated("Screen %1").arg(index + 1);
}

QString ClipStripView::overlayToolTip(const model::VideoOverlayClip &clip)
{
    // Anything that is not a video, stickers and the like included, is described as an image.
    const QString kind = clip.mediaKind == model::VideoOverlayClip::MediaKind::video ? translated("Video clip")
                                                                                     : translated("Image clip");
    return kind + QStringLiteral(": ") + clip.label + QStringLiteral(" (") + secondsText(clip.duration)
        + QStringLiteral(")");
}

QString ClipStripView::screenToolTip(const model::Clip &clip)
{
    return translated("Screen clip") + QStringLiteral(": ") + clip.sourceFile + QStringLiteral(" (")
        + secondsText(std::max(clip.sourceEnd - clip.sourceStart, 0.0)) + QStringLiteral(")");
}

QString ClipStripView::audioToolTip(const model::AudioClip &clip)
{
    return translated("Audio clip") + QStringLiteral(": ") + clip.label + QStringLiteral(" (")
        + secondsText(clip.duration) + QStringLiteral(")");
}

// --- Clicks -----------------------------------------------------------------------------

bool ClipStripView::isClick(QPointF translation)
{
    // Each axis is compared by itself, so the tolerance is a square around the press point, its
    // border included.
    return std::abs(translation.x()) <= clickSlop && std::abs(translation.y()) <= clickSlop;
}

double ClipStripView::clickFraction(double x, double width)
{
    // The width is raised to 1 so that an empty row does not divide by zero; points beyond the row
    // count as its ends.
    return std::clamp(x / std::max(width, 1.0), 0.0, 1.0);
}

void ClipStripView::selectAndSeekOverlay(EditorState &state, const model::VideoOverlayClip &clip, double fraction)
{
    // The id and the time are read before the state is touched, as the clip may be a reference
    // into a list that the selection call changes.
    const QUuid id = clip.id;
    const double t = clip.startTime + clip.duration * fraction;
    state.selectVideoOverlay(id);
    requestSeek(state, t);
}

void ClipStripView::selectAndSeekAudio(EditorState &state, const model::AudioClip &clip, double fraction)
{
    const QUuid id = clip.id;
    const double t = clip.startTime + clip.duration * fraction;
    state.selectClip(id);
    requestSeek(state, t);
}

void ClipStripView::selectAndSeekScreenClip(EditorState &state, const QUuid &clipID, double fraction)
{
    const QUuid id = clipID;
    state.selectScreenClip(id);
    // Asked after the selection. Without a range the clip stays selected and the playhead is left
    // where it is.
    const std::optional<model::ClipRange> range = model::clipRange(state.clips(), id);
    if (!range)
        return;
    requestSeek(state, range->start + (range->end - range->start) * fraction);
}

bool ClipStripView::hitTest(const TimelineLaneContext &context, QPointF point) const
{
    return rowAt(context, point).has_value();
}

// The end handle is tested first and wins where the two overlap. On a row 10 points wide with
// handles of 8, x from 2 to 10 grabs the end and only the first 2 points grab the start.
ClipStripView::Grip ClipStripView::gripAt(const QRectF &row, QPointF point)
{
    if (point.x() >= row.right() - trimHandleWidth)
        return Grip::endHandle;
    if (point.x() <= row.left() + trimHandleWidth)
        return Grip::startHandle;
    return Grip::body;
}

void ClipStripView::pressed(const TimelineLaneContext &context, QPointF point)
{
    // Ends a gesture that got no release. This comes before the hit test, because a leftover
    // preview would shift the rows being tested.
    cancelled(context);
    m_pressedRow = rowAt(context, point);
    m_pressPoint = point;
    m_moved = false;
    if (!m_pressedRow)
        return;
    // Decided once at the press; moving the pointer across a handle later does not change what the
    // gesture does.
    m_pressedGrip = gripAt(m_pressedRow->rect, point);
    // The grabbed edge keeps its distance to the pointer (its stored place, not the
    // row's drawn minimum).
    const EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    double start = 0;
    double length = 0;
    switch (m_pressedRow->lane) {
    case ClipLane::overlay: {
        const model::VideoOverlayClip &clip = state.videoOverlays().at(m_pressedRow->index);
        start = clip.startTime;
        length = clip.duration;
        break;
    }
    case ClipLane::audio: {
        const model::AudioClip &clip = state.voiceClips().at(m_pressedRow->index);
        start = clip.startTime;
        length = clip.duration;
        break;
    }
    case ClipLane::screen: {
        const model::Clip &clip = state.clips().at(m_pressedRow->index);
        // The drawn start, head offset included. No preview runs at this moment, so it agrees with
        // the stored clip.
        start = screenClipStart(m_pressedRow->index);
        length = std::max(clip.sourceEnd - clip.sourceStart, 0.0);
        break;
    }
    }
    // trimMoved adds the pointer's travel to this. With the edge at 300 and a press at 296, a
    // pointer at 316 puts the edge at 320, so it does not jump at the first movement.
    m_pressedEdgeX = g.x(m_pressedGrip == Grip::endHandle ? start + length : start);
}

void ClipStripView::moved(const TimelineLaneContext &context, QPointF point)
{
    if (!m_pressedRow)
        return;
    // An event at the press point is no movement yet; without this a plain click on a handle would
    // start a trim.
    if (!m_moved && point == m_pressPoint)
        return;
    // Trims start with the first real movement, while moves of the body have to travel at least 4
    // points first.
    if (m_pressedGrip != Grip::body) {
        m_moved = true;
        trimMoved(context, point);
        return;
    }
    // A body drag while a trim runs only clears the move.
    if (m_trimAnchor) {
        setBodyDragPreview(std::nullopt);
        return;
    }
    const QPointF d = point - m_pressPoint;
    // The straight distance counts: (2, 3) is about 3.6 and waits, (3, 3) is about 4.2 and starts.
    // Once started, the pointer may come back to the press point without ending the move.
    if (!m_moved && std::hypot(d.x(), d.y()) < 4)
        return;
    m_moved = true;
    bodyMoved(context, point);
}

// Runs at each pointer movement on a handle. The first one fixes an anchor with the clip's
// original values; later ones work out the whole preview from that anchor and the pointer's place,
// so rounding does not add up and going back restores the old edge.
void ClipStripView::trimMoved(const TimelineLaneContext &context, QPointF point)
{
    EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    const TrimTarget target { m_pressedRow->lane, m_pressedRow->clipID,
        m_pressedGrip == Grip::endHandle ? TrimEdge::end : TrimEdge::start };
    if (!m_trimAnchor || m_trimAnchor->target != target) {
        // Only a duration that is already cached is used, so no file is opened in the middle of a
        // drag. warmDurations fills that cache beforehand.
        const std::optional<ClipTrimAnchor> anchor = trimAnchorFor(state, target,
            [](const QString &path) { return model::ClipSourceDurationCache::shared().cachedDuration(path); });
        // The clip is gone: no undo snapshot is taken and the selection stays.
        if (!anchor)
            return;
        // One undo step (when it changes the take) and one selection per trim, from its
        // first movement.
        beginGestureUndo(state);
        const QUuid id = target.clipID;
        switch (target.lane) {
        case ClipLane::screen:
            state.selectScreenClip(id);
            break;
        case ClipLane::overlay:
            state.selectVideoOverlay(id);
            break;
        case ClipLane::audio:
            state.selectClip(id);
            break;
        }
        // Set after the snapshot and the selection, so the block above runs once for this target.
        m_trimAnchor = anchor;
    }
    const double x = m_pressedEdgeX + (point.x() - m_pressPoint.x());
    const double t = pointerTime(x, g.trackWidth, g.shownLength);
    const LiveTrimPreview preview = trimPreview(*m_trimAnchor, t, g.shownLength);
    // Past a limit the preview stops changing, and the repaint is spared.
    if (preview == m_livePreview)
        return;
    // The repaint has to begin at the row's old left edge or at the pointer, whichever is further
    // left, to cover both the old and the new drawing.
    const double from = std::min(point.x(), m_pressedRow->rect.left());
    m_livePreview = preview;
    // Has to come before the repaint, as the rows are placed from the rebuilt starts.
    rebuildScreenStarts();
    // A screen trim moves every later clip; others change their own row alone.
    if (target.lane == ClipLane::screen)
        repaintFrom(from);
    else
        requestRepaint(QRectF(m_frame.left(), m_pressedRow->rect.top(), m_frame.width(), m_pressedRow->rect.height()));
}

// Handles a drag of a row's body in two forms. Overlays, voice clips and screen clips slide in
// time through a preview that release commits. A screen clip taken well out of its lane turns into
// a carry, which reorders the state as it passes over other clips and stays a carry until release
// or cancel.
void ClipStripView::bodyMoved(const TimelineLaneContext &context, QPointF point)
{
    EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    const RowHit &row = *m_pressedRow;

    // A screen clip carried out of its lane is picked up for reordering.
    if (row.lane == ClipLane::screen) {
        const Rows r = rows(context);
        const double laneTop = context.frame.top() + r.screenTop;
        const double laneHeight = g.lanes.screenHeight;
        if (m_draggingClipID) {
            // Hovering another screen clip takes its place at once. Gaps and the carried clip
            // itself change nothing.
            const std::optional<RowHit> over = rowAt(context, point);
            if (over && over->lane == ClipLane::screen && over->clipID != *m_draggingClipID)
                dropEntered(state, m_draggingClipID, over->clipID, DropUndo::withinCarry);
            return;
        }
        // One full lane height beyond either side is needed. A lane from 100 to 140 lets go above
        // 60 or below 180, so a slightly slanted drag remains a move in time.
        if (point.y() < laneTop - laneHeight || point.y() > laneTop + 2 * laneHeight) {
            // The whole carry is one undo step: the move's, or this one when the
            // clip left the lane before it moved along it.
            if (!m_bodyDragPreview || m_bodyDragPreview->clipID != row.clipID) {
                beginGestureUndo(state);
                state.selectScreenClip(row.clipID);
            }
            // The slide so far is given up: the clip keeps its stored head offset and is carried
            // from its place in the order.
            m_bodyDragPreview.reset();
            rebuildScreenStarts();
            setDraggingClipID(row.clipID);
            return;
        }
    }

    double start = 0;
    double length = 0;
    BodyDragPreview::Kind kind = BodyDragPreview::Kind::overlay;
    switch (row.lane) {
    case ClipLane::overlay: {
        // Looked up again by id on each movement; when the clip has gone from the take, the drag
        // does nothing more.
        const int i = indexOfOverlay(row.clipID);
        if (i < 0)
            return;
        start = state.videoOverlays()[i].startTime;
        length = state.videoOverlays()[i].duration;
        break;
    }
    case ClipLane::audio: {
        const int i = indexOfVoice(row.clipID);
        if (i < 0)
            return;
        kind = BodyDragPreview::Kind::voice;
        start = state.voiceClips()[i].startTime;
        length = state.voiceClips()[i].duration;
        break;
    }
    case ClipLane::screen: {
        const QList<model::Clip> &clips = state.clips();
        const auto it
            = std::find_if(clips.begin(), clips.end(), [&](const model::Clip &c) { return c.id == row.clipID; });
        if (it == clips.end())
            return;
        kind = BodyDragPreview::Kind::screen;
        const model::Clip &clip = *it;
        length = std::max(clip.sourceEnd - clip.sourceStart, 0.0);
        // The start as stored, not as previewed: the slot plus the clip's own gap. It becomes the
        // origin of the move.
        start = screenClipSlotStart(clip.id) + clip.headOffset;
        break;
    }
    }
    BodyDragPreview preview;
    if (!m_bodyDragPreview || m_bodyDragPreview->clipID != row.clipID) {
        // One undo step (when it changes the take) and one selection per move, from its
        // first movement.
        beginGestureUndo(state);
        // The origin is the press point rather than the present pointer, so the 4 points travelled
        // before the move began count and the clip does not lag behind.
        preview = BodyDragPreview { row.clipID, kind, start, m_pressPoint.x(), start };
        switch (kind) {
        case BodyDragPreview::Kind::overlay:
            state.selectVideoOverlay(row.clipID);
            break;
        case BodyDragPreview::Kind::voice:
            state.selectClip(row.clipID);
            break;
        case BodyDragPreview::Kind::screen:
            state.selectScreenClip(row.clipID);
            break;
        }
    } else {
        // Later movements keep the first origin and change only the start time.
        preview = *m_bodyDragPreview;
    }
    // The lane gives the limit: the clip's end stays within the shown timeline.
    preview.startTime = moveStart(preview, point.x(), g.trackWidth, g.shownLength, length);
    setBodyDragPreview(preview);
}

// Takes the snapshot on the first call of a gesture. Later calls find it and leave it, so a move
// that turns into a carry still goes back to the state before both.
void ClipStripView::beginGestureUndo(const EditorState &state)
{
    if (!m_undoBefore)
        m_undoBefore = state.captureSnapshot();
}

void ClipStripView::endGestureUndo(EditorState &state)
{
    // A clip dropped back where it was, or a trim let go at its edge, records nothing.
    if (const std::optional<EditorSnapshot> before = std::exchange(m_undoBefore, std::nullopt))
        state.recordUndoIfChanged(*before);
}

// Commits what the gesture was showing. In order it is a finished trim, a carry, a move or a
// click; a press on a handle without movement has no anchor and so counts as a click.
void ClipStripView::released(const TimelineLaneContext &context, QPointF point)
{
    const std::optional<RowHit> row = std::exchange(m_pressedRow, std::nullopt);
    if (!row)
        return;
    EditorState &state = *context.state;
    // Runs on each way out below, after the state has been changed, and compares the result with
    // the snapshot from the gesture's start.
    const auto recordStep = qScopeGuard([this, &state] { endGestureUndo(state); });
    if (m_pressedGrip != Grip::body && m_trimAnchor) {
        // Only the trim's seek runs: the playhead goes to the trimmed edge.
        std::optional<double> seek;
        if (m_livePreview) {
            // A copy, because the member is cleared below. Committing first means the starts
            // rebuilt by that clearing already use the new edges.
            const LiveTrimPreview preview = *m_livePreview;
            seek = commitTrim(state, preview);
        }
        m_trimAnchor.reset();
        setLivePreview(std::nullopt);
        // The playhead moves last, when the strip shows the committed clip again.
        if (seek)
            requestSeek(state, *seek);
        return;
    }
    if (m_pressedGrip == Grip::body && m_draggingClipID) {
        // The order was changed during the carry already; there is no move preview left to commit.
        performDrop();
        return;
    }
    if (m_pressedGrip == Grip::body && m_bodyDragPreview) {
        // Copied, as the branches clear the member while its values are still needed for the state
        // and the seek.
        const BodyDragPreview preview = *m_bodyDragPreview;
        switch (preview.kind) {
        case BodyDragPreview::Kind::overlay:
            state.moveVideoOverlay(preview.clipID, preview.startTime);
            break;
        case BodyDragPreview::Kind::voice:
            state.moveVoiceClip(preview.clipID, preview.startTime);
            break;
        case BodyDragPreview::Kind::screen: {
            // The state stores the gap before a screen clip, so the start is turned back into one,
            // just as displayedScreenGeometry shows it: start 7.5 with a slot at 5 stores 2.5.
            const double headOffset = std::max(preview.startTime - screenClipSlotStart(preview.clipID), 0.0);
            // The preview goes before the state changes, so that anything the change causes to be
            // laid out uses the stored gap and not the dragged one.
            m_bodyDragPreview.reset();
            rebuildScreenStarts();
            state.setClipHeadOffset(preview.clipID, headOffset);
            break;
        }
        }
        setBodyDragPreview(std::nullopt);
        requestSeek(state, preview.startTime);
        return;
    }
    // A press that travelled too far for a click but started no gesture does nothing.
    if (isClick(point - m_pressPoint))
        clickRow(state, *row, point);
}

void ClipStripView::clickRow(EditorState &state, const RowHit &row, QPointF point)
{
    // The fraction is taken of the drawn row. On a short clip widened to the minimum, the row's
    // right end still means the clip's end.
    const double fraction = clickFraction(point.x() - row.rect.left(), row.rect.width());
    switch (row.lane) {
    case ClipLane::overlay: {
        const int i = indexOfOverlay(row.clipID);
        if (i >= 0) {
            // A copy, as selecting may change the list the clip stands in.
            const model::VideoOverlayClip clip = state.videoOverlays()[i];
            selectAndSeekOverlay(state, clip, fraction);
        }
        break;
    }
    case ClipLane::audio: {
        const int i = indexOfVoice(row.clipID);
        if (i >= 0) {
            const model::AudioClip clip = state.voiceClips()[i];
            selectAndSeekAudio(state, clip, fraction);
        }
        break;
    }
    case ClipLane::screen:
        selectAndSeekScreenClip(state, row.clipID, fraction);
        break;
    }
}

// Gives up the running gesture and is also called at the start of each press. The setters below
// repaint only when there was something to clear, so calling it with nothing going on costs
// little. It accepts a context without a state.
void ClipStripView::cancelled(const TimelineLaneContext &context)
{
    // The take is left as it was; the previews go. A carry's reorder so far can be undone.
    if (context.state)
        endGestureUndo(*context.state);
    m_pressedRow.reset();
    m_trimAnchor.reset();
    m_moved = false;
    setLivePreview(std::nullopt);
    setBodyDragPreview(std::nullopt);
    setDraggingClipID(std::nullopt);
}

void ClipStripView::repaintFrom(double contentX)
{
    // No frame is known before the first stateChanged or paint; everything is repainted then.
    if (m_frame.isNull()) {
        requestRepaint();
        return;
    }
    // Starts a handle's width earlier, to include what is drawn around the edge, but not outside
    // the strip. The width below is at least 1 so that the rectangle is not empty.
    const double left = std::max(contentX - trimHandleWidth, m_frame.left());
    requestRepaint(QRectF(left, m_frame.top(), std::max(m_frame.right() - left, 1.0), m_frame.height()));
}

// --- Trims, moves and reorders ------------------------------------------------------------

double ClipStripView::pointerTime(double x, double trackWidth, double timelineDuration)
{
    const double w = std::max(trackWidth, 1.0);
    return std::clamp((x - TimelineGeometry::edgeInset) / w, 0.0, 1.0) * timelineDuration;
}

// Collects the values a trim is measured against. The durations come through a function, which
// lets the caller decide whether files may be opened. Nothing is returned when the clip is not in
// the take.
std::optional<ClipStripView::ClipTrimAnchor> ClipStripView::trimAnchorFor(const EditorState &state,
    const TrimTarget &target, const std::function<std::optional<double>(const QString &)> &mediaDuration)
{
    const auto durationOf = [&](const QString &path) -> std::optional<double> {
        if (path.isEmpty() || !mediaDuration)
            return std::nullopt;
        const std::optional<double> d = mediaDuration(path);
        // A duration that is zero, negative or not finite is treated as unknown, since it would
        // make a meaningless limit.
        if (!d || !std::isfinite(*d) || *d <= 0)
            return std::nullopt;
        return d;
    };
    ClipTrimAnchor anchor;
    anchor.target = target;
    switch (target.lane) {
    case ClipLane::screen: {
        const QList<model::Clip> &clips = state.clips();
        const auto it
            = std::find_if(clips.begin(), clips.end(), [&](const model::Clip &c) { return c.id == target.clipID; });
        const std::optional<model::ClipRange> range = model::clipRange(clips, target.clipID);
        if (it == clips.end() || !range)
            return std::nullopt;
        const QString folder = QFileInfo(state.videoURL().toLocalFile()).absolutePath();
        const QString file = library::resolveInTakeFolder(folder, it->sourceFile).value_or(QString());
        anchor.originalStartTime = range->start;
        anchor.originalSourceStart = it->sourceStart;
        anchor.originalSourceEnd = it->sourceEnd;
        anchor.originalDuration = std::max(it->sourceEnd - it->sourceStart, 0.0);
        anchor.originalCompositionStart = range->start;
        // With an unknown duration the present source end is the limit: the clip can be shortened,
        // and drawn out again up to where it was, but not beyond.
        anchor.sourceMediaDuration = durationOf(file).value_or(it->sourceEnd);
        anchor.originalHeadOffset = it->headOffset;
        return anchor;
    }
    case ClipLane::overlay: {
        for (const model::VideoOverlayClip &clip : state.videoOverlays()) {
            if (clip.id != target.clipID)
                continue;
            anchor.originalStartTime = clip.startTime;
            anchor.originalSourceStart = clip.sourceStart;
            anchor.originalSourceEnd = clip.sourceStart + clip.duration;
            anchor.originalDuration = clip.duration;
            anchor.originalCompositionStart = clip.startTime;
            anchor.sourceMediaDuration = durationOf(clip.url.isLocalFile() ? clip.url.toLocalFile() : QString())
                                             .value_or(anchor.originalSourceEnd);
            // Everything but video is a still, which can be stretched freely because no source
            // time runs out.
            anchor.isStaticImage = clip.mediaKind != model::VideoOverlayClip::MediaKind::video;
            return anchor;
        }
        return std::nullopt;
    }
    case ClipLane::audio: {
        for (const model::AudioClip &clip : state.voiceClips()) {
            if (clip.id != target.clipID)
                continue;
            anchor.originalStartTime = clip.startTime;
            anchor.originalSourceStart = clip.sourceStart;
            anchor.originalSourceEnd = clip.sourceStart + clip.duration;
            anchor.originalDuration = clip.duration;
            anchor.originalCompositionStart = clip.startTime;
            anchor.sourceMediaDuration = durationOf(clip.url.isLocalFile() ? clip.url.toLocalFile() : QString())
                                             .value_or(anchor.originalSourceEnd);
            return anchor;
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Works out the clip under a trim from the anchor and the pointer time alone, without touching the
// state. The edge not being dragged stays in place, the length does not fall below the minimum,
// and the source stays within the file. D is the shown duration and serves only the limit for
// stills.
ClipStripView::LiveTrimPreview ClipStripView::trimPreview(const ClipTrimAnchor &a, double t, double D)
{
    constexpr double minimum = EditorState::kMinimumClipLength;
    LiveTrimPreview p;
    p.target = a.target;
    // Starts from the original values, so each branch sets only what its edge changes.
    p.startTime = a.originalStartTime;
    p.sourceStart = a.originalSourceStart;
    p.sourceEnd = a.originalSourceEnd;
    p.duration = a.originalDuration;
    p.headOffset = a.target.lane == ClipLane::screen ? a.originalHeadOffset : 0;
    const bool start = a.target.edge == TrimEdge::start;
    if (a.target.lane == ClipLane::screen) {
        if (start) {
            // Source start and gap change by the same amount, so the clip's right edge and all
            // later clips stay put. With source start 2 and gap 1, trimming 0.5 inwards gives 2.5
            // and 1.5.
            double d = t - a.originalCompositionStart;
            d = std::min(d, a.originalDuration - minimum);
            // Outwards the edge stops at the start of the file or at the end of the clip before,
            // whichever comes first: source start 2 and gap 1 allow 1 s.
            d = std::max(d, -std::min(a.originalSourceStart, a.originalHeadOffset));
            p.sourceStart = a.originalSourceStart + d;
            p.headOffset = a.originalHeadOffset + d;
        } else {
            const double lo = a.originalSourceStart + minimum;
            const double hi = std::max(a.sourceMediaDuration, lo);
            // The source end moves as far as the pointer is from the old right edge. A clip
            // showing 2 to 6 of a 10 s file at 5 s ends at 9; a pointer at 11 gives source end 8,
            // and one at 20 is held at 10.
            const double e = a.originalSourceEnd + (t - (a.originalCompositionStart + a.originalDuration));
            p.sourceEnd = std::max(lo, std::min(e, hi));
        }
        return p;
    }
    if (start) {
        // The earliest start is where the file's beginning would lie. A clip at 5 s with source
        // start 2 can reach 3; a still can reach 0.
        const double lo = a.isStaticImage ? 0.0 : std::max(0.0, a.originalStartTime - a.originalSourceStart);
        const double s = std::max(lo, std::min(t, a.originalStartTime + a.originalDuration - minimum));
        const double k = s - a.originalStartTime;
        p.startTime = s;
        // The source start moves with the clip's start, so each frame keeps its time on the
        // timeline: from 5 to 3, source start goes from 2 to 0 and the duration from 4 to 6, with
        // the end still at 9.
        p.sourceStart = a.isStaticImage ? 0.0 : a.originalSourceStart + k;
        p.duration = a.originalDuration - k;
        p.sourceEnd = p.sourceStart + p.duration;
    } else {
        // A still gets a limit far beyond its present length. Media is limited to what the file
        // holds after the source start: 8 s for source start 2 in a 10 s file. If nothing is left
        // there, the minimum length applies.
        const double cap = a.isStaticImage
            ? std::max(a.originalDuration + 86400, 1.3 * D)
            : std::max(minimum, std::max(0.0, a.sourceMediaDuration - a.originalSourceStart));
        p.duration = std::max(minimum, std::min(t - a.originalStartTime, cap));
        p.sourceEnd = a.originalSourceStart + p.duration;
    }
    return p;
}

// Writes a finished preview to the state and returns the time of the trimmed edge for the seek, or
// nothing if the screen clip cannot be found afterwards.
std::optional<double> ClipStripView::commitTrim(EditorState &state, const LiveTrimPreview &p)
{
    const QUuid id = p.target.clipID;
    const bool start = p.target.edge == TrimEdge::start;
    switch (p.target.lane) {
    case ClipLane::screen: {
        if (start)
            state.trimClipStart(id, p.sourceStart, p.headOffset);
        else
            state.trimClipEnd(id, p.sourceEnd);
        // Read after the change, because a screen clip's place follows from the clips before it
        // and from what the state accepted.
        const std::optional<model::ClipRange> range = model::clipRange(state.clips(), id);
        if (!range)
            return std::nullopt;
        return start ? range->start : range->end;
    }
    case ClipLane::overlay:
        if (start) {
            // A start trim sets three values in one call, as start, source start and duration have
            // to change together to keep the end in place.
            state.setVideoOverlayTiming(id, p.startTime, p.sourceStart, p.duration);
            return p.startTime;
        }
        state.setVideoOverlayDuration(id, p.duration);
        return p.startTime + p.duration;
    case ClipLane::audio:
        if (start) {
            state.setVoiceClipTiming(id, p.startTime, p.sourceStart, p.duration);
            return p.startTime;
        }
        state.setVoiceClipDuration(id, p.duration);
        return p.startTime + p.duration;
    }
    return std::nullopt;
}

// The start of a moved clip, from the travel since the press. 100 points on a 1000-point track
// showing 60 s add 6 s, so a clip from 5 goes to 11.
double ClipStripView::moveStart(
    const BodyDragPreview &preview, double x, double trackWidth, double timelineDuration, double length)
{
    const double w = std::max(trackWidth, 1.0);
    const double s = preview.originalStartTime + (x - preview.originalCursorX) * timelineDuration / w;
    // A clip of 4 s in 60 s stops at 56. One longer than the shown timeline can only start at 0.
    return std::max(0.0, std::min(s, std::max(0.0, timelineDuration - length)));
}

qsizetype ClipStripView::reorderDestination(qsizetype from, qsizetype to)
{
    // The result is an insertion point in the list as it is before the clip is taken out. Moving
    // clip 1 onto clip 3 gives 4, just after the target; moving 3 onto 1 gives 1.
    return from < to ? to + 1 : to;
}

bool ClipStripView::dropEntered(
    EditorState &state, const std::optional<QUuid> &draggingID, const QUuid &targetID, DropUndo undo)
{
    // Over itself, or with nothing carried, there is nothing to reorder.
    if (!draggingID || *draggingID == targetID)
        return false;
    const QList<model::Clip> &clips = state.clips();
    qsizetype from = -1;
    qsizetype to = -1;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (from < 0 && clips[i].id == *draggingID)
            from = i;
        if (to < 0 && clips[i].id == targetID)
            to = i;
    }
    // One of the two is no longer in the take.
    if (from < 0 || to < 0)
        return false;
    if (undo == DropUndo::record) {
        state.reorderClip(from, reorderDestination(from, to));
        return true;
    }
    // Inside a carry that recorded its step when the clip was picked up.
    QList<model::Clip> reordered = clips;
    // QList::move takes the final index, so the target's index is passed as it is, without the
    // step that reorderDestination adds. Both ways end in the same order.
    reordered.move(from, to);
    state.setClips(reordered);
    return true;
}

QString ClipStripView::toolTip(const TimelineLaneContext &context, QPointF point) const
{
    const std::optional<RowHit> row = rowAt(context, point);
    if (!row)
        return {};
    // The handles come before the clip's description, in the same split that a press at this point
    // would use.
    const Grip grip = gripAt(row->rect, point);
    switch (row->lane) {
    case ClipLane::overlay:
        if (grip != Grip::body)
            return grip == Grip::startHandle ? translated("Trim overlay start") : translated("Trim overlay end");
        return overlayToolTip(context.state->videoOverlays().at(row->index));
    case ClipLane::screen:
        if (grip != Grip::body)
            return grip == Grip::startHandle ? translated("Trim clip start") : translated("Trim clip end");
        return screenToolTip(context.state->clips().at(row->index));
    case ClipLane::audio:
        if (grip != Grip::body)
            return grip == Grip::startHandle ? translated("Trim audio start") : translated("Trim audio end");
        return audioToolTip(context.state->voiceClips().at(row->index));
    }
    return {};
}

// --- Menus ------------------------------------------------------------------------------

namespace {

// The action is kept by the connection and runs when the item is chosen, long after the caller has
// returned, so it may capture only values that still hold then. The menu is the connection's
// context, which ends it with the menu. Titles are passed untranslated.
QAction *addItem(QMenu &menu, const char *title, bool enabled, std::function<void()> action)
{
    QAction *item = menu.addAction(translated(title));
    item->setEnabled(enabled);
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] { action(); });
    return item;
}

// Qt has no destructive role: such items go last, after a separator, with the
// theme's delete icon.
QAction *addDestructiveItem(QMenu &menu, const char *title, bool enabled, std::function<void()> action)
{
    menu.addSeparator();
    QAction *item = addItem(menu, title, enabled, std::move(action));
    item->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    return item;
}

} // namespace

void ClipStripView::fillScreenClipMenu(QMenu &menu, EditorState &state, const model::Clip &clip)
{
    // The menu stays open after this function has returned. Its actions therefore hold a guarded
    // pointer and the clip's id, not references to the state or the clip.
    QPointer<EditorState> take = &state;
    const QUuid id = clip.id;
    const std::optional<model::ClipRange> range = model::clipRange(state.clips(), id);
    const double now = state.currentTime();
    // Both halves have to be longer than the minimum. With a minimum of 0.5, a clip from 2 to 10
    // can be split between 2.5 and 9.5, the ends excluded.
    const bool canSplit = range && now > range->start + EditorState::kMinimumClipLength
        && now < range->end - EditorState::kMinimumClipLength;
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Split at playhead"), canSplit, [take, id] {
        if (!take)
            return;
        take->selectScreenClip(id);
        // The playhead is read when the item is chosen, as it may have moved since the menu
        // opened.
        const double time = take->currentTime();
        take->splitClip(id, time);
    });
    menu.addSeparator();
    // Finds the index when an action runs, since the order may have changed while the menu was
    // open.
    const auto indexOf = [](const EditorState &s, const QUuid &clipID) -> qsizetype {
        for (qsizetype i = 0; i < s.clips().size(); ++i) {
            if (s.clips()[i].id == clipID)
                return i;
        }
        return -1;
    };
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Move to start"), true, [take, id, indexOf] {
        if (!take)
            return;
        const qsizetype i = indexOf(*take, id);
        if (i < 0)
            return;
        take->selectScreenClip(id);
        take->reorderClip(i, 0);
    });
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Move to end"), true, [take, id, indexOf] {
        if (!take)
            return;
        const qsizetype i = indexOf(*take, id);
        if (i < 0)
            return;
        take->selectScreenClip(id);
        // The list's size is the insertion point behind the last clip.
        take->reorderClip(i, take->clips().size());
    });
    // The item is disabled for a single clip, so the menu does not empty the screen lane.
    addDestructiveItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Delete clip"), state.clips().size() >= 2, [take, id] {
        if (!take)
            return;
        take->selectScreenClip(id);
        take->deleteClip(id);
    });
}

void ClipStripView::fillOverlayClipMenu(QMenu &menu, EditorState &state, const model::VideoOverlayClip &clip)
{
    QPointer<EditorState> take = &state;
    const QUuid id = clip.id;
    // The list's order is the stacking order, later ones in front. That is why the last overlay
    // cannot be brought forward and the first cannot be sent back.
    const QList<model::VideoOverlayClip> &overlays = state.videoOverlays();
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Split at playhead"),
        state.canSplitVideoOverlay(id, state.currentTime()), [take, id] {
            if (!take)
                return;
            take->selectVideoOverlay(id);
            const double time = take->currentTime();
            take->splitVideoOverlay(id, time);
        });
    menu.addSeparator();
    const auto indexOf = [](const EditorState &s, const QUuid &clipID) -> qsizetype {
        for (qsizetype i = 0; i < s.videoOverlays().size(); ++i) {
            if (s.videoOverlays()[i].id == clipID)
                return i;
        }
        return -1;
    };
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Bring forward"), overlays.isEmpty() || overlays.last().id != id,
        [take, id, indexOf] {
            if (!take)
                return;
            // Again an insertion point: i + 1 is the gap right behind the clip and would change
            // nothing, i + 2 lies past its neighbour.
            if (const qsizetype i = indexOf(*take, id); i >= 0)
                take->reorderVideoOverlay(i, i + 2);
        });
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Send backward"), overlays.isEmpty() || overlays.first().id != id,
        [take, id, indexOf] {
            if (!take)
                return;
            if (const qsizetype i = indexOf(*take, id); i >= 0)
                take->reorderVideoOverlay(i, i - 1);
        });
    addDestructiveItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Delete clip"), true, [take, id] {
        if (!take)
            return;
        // The deletion acts on the selection, so this clip has to be selected first.
        take->selectVideoOverlay(id);
        take->deleteSelectedVideoOverlay();
    });
}

void ClipStripView::fillAudioClipMenu(QMenu &menu, EditorState &state, const model::AudioClip &clip)
{
    QPointer<EditorState> take = &state;
    const QUuid id = clip.id;
    addItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Split at playhead"),
        state.canSplitVoiceClip(id, state.currentTime()), [take, id] {
            if (!take)
                return;
            take->selectClip(id);
            const double time = take->currentTime();
            take->splitVoiceClip(id, time);
        });
    // The title and the action ask the same question of the clip as shown.
    const bool audible = clip.volume > 0.001f;
    addItem(menu,
        audible ? QT_TRANSLATE_NOOP("ClipStripView", "Mute audio clip")
                : QT_TRANSLATE_NOOP("ClipStripView", "Unmute audio clip"),
        true, [take, id, audible] {
            // The flag does both jobs: a clip that was audible is muted, a silent one is unmuted.
            if (take)
                take->setVoiceClipMuted(id, audible);
        });
    addDestructiveItem(menu, QT_TRANSLATE_NOOP("ClipStripView", "Delete audio clip"), true, [take, id] {
        if (!take)
            return;
        // Selected first for the same reason as with overlays: the deletion takes the selected
        // clip.
        take->selectClip(id);
        take->deleteSelectedVoiceClip();
    });
}

void ClipStripView::openMenu(QMenu &menu, QPoint globalPosition)
{
    // popup returns at once while the menu is still open, so the menu lives on the heap and
    // deletes itself when it closes.
    menu.setAttribute(Qt::WA_DeleteOnClose);
    menu.popup(globalPosition);
}

bool ClipStripView::contextMenu(
    const TimelineLaneContext &context, QPointF point, QPoint globalPosition, QWidget *parent)
{
    // A point without a row opens no menu, and false tells the caller so before a menu is made.
    const std::optional<RowHit> row = rowAt(context, point);
    if (!row)
        return false;
    EditorState &state = *context.state;
    auto *menu = new QMenu(parent);
    switch (row->lane) {
    case ClipLane::screen:
        fillScreenClipMenu(*menu, state, state.clips().at(row->index));
        break;
    case ClipLane::overlay:
        fillOverlayClipMenu(*menu, state, state.videoOverlays().at(row->index));
        break;
    case ClipLane::audio:
        fillAudioClipMenu(*menu, state, state.voiceClips().at(row->index));
        break;
    }
    openMenu(*menu, globalPosition);
    return true;
}

// Opens the menu of the selected clip where no pointer position names one. Voice clips are tried
// first, then overlays, then screen clips; a selected id that is no longer in its list passes on
// to the next kind.
bool ClipStripView::contextMenuForSelection(const TimelineLaneContext &context, QPoint globalPosition, QWidget *parent)
{
    EditorState &state = *context.state;
    auto *menu = new QMenu(parent);
    bool filled = false;
    if (const std::optional<QUuid> id = state.selectedClipID()) {
        if (const int i = indexOfVoice(*id); i >= 0) {
            fillAudioClipMenu(*menu, state, state.voiceClips()[i]);
            filled = true;
        }
    }
    if (!filled) {
        if (const std::optional<QUuid> id = state.selectedVideoOverlayID()) {
            if (const int i = indexOfOverlay(*id); i >= 0) {
                fillOverlayClipMenu(*menu, state, state.videoOverlays()[i]);
                filled = true;
            }
        }
    }
    if (!filled) {
        if (const std::optional<QUuid> id = state.selectedScreenClipID()) {
            for (const model::Clip &clip : state.clips()) {
                if (clip.id == *id) {
                    fillScreenClipMenu(*menu, state, clip);
                    filled = true;
                    break;
                }
            }
        }
    }
    if (!filled) {
        // Nothing was selected that still exists. The menu was not shown, so it would not delete
        // itself.
        delete menu;
        return false;
    }
    openMenu(*menu, globalPosition);
    return true;
}

// --- Previews ---------------------------------------------------------------------------

void ClipStripView::setLivePreview(const std::optional<LiveTrimPreview> &preview)
{
    // An equal preview changes nothing on the screen; this also makes clearing twice free.
    if (preview == m_livePreview)
        return;
    m_livePreview = preview;
    // Before the repaint, because a screen trim changes the start of every later clip.
    rebuildScreenStarts();
    requestRepaint();
}

void ClipStripView::setBodyDragPreview(const std::optional<BodyDragPreview> &preview)
{
    if (preview == m_bodyDragPreview)
        return;
    m_bodyDragPreview = preview;
    // A moved screen clip changes its gap and with it the starts of the clips after it.
    rebuildScreenStarts();
    requestRepaint();
}

void ClipStripView::setDraggingClipID(const std::optional<QUuid> &id)
{
    if (id == m_draggingClipID)
        return;
    // No starts are rebuilt here: being carried changes only the clip's shadow, not its place.
    m_draggingClipID = id;
    requestRepaint();
}

const WaveformView *ClipStripView::waveform(const QUuid &id) const
{
    const auto it = m_waveforms.find(id);
    // The strip keeps ownership. The pointer is good until stateChanged replaces or drops the
    // clip's waveform or another waveform cache is set.
    return it == m_waveforms.end() ? nullptr : it->second.view.get();
}

// --- Painting ---------------------------------------------------------------------------

void ClipStripView::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const QRectF frame = context.frame;
    if (frame.height() <= 0 || !frame.intersects(context.exposed))
        return;
    m_state = context.state;
    m_frame = context.frame;
    const EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    const TimelineLaneStackLayout &layout = g.lanes;
    const Rows r = rows(context);
    const bool dark = context.palette->dark;
    const double left = context.exposed.left();
    const double width = context.exposed.width();
    const QColor purple = overlayPurple(dark);
    const QColor teal = themeColor(app::KovaTheme::Color::green, dark);
    const QColor blue = themeColor(app::KovaTheme::Color::blue, dark);
    // paintFrames collects the keys of this paint here; they decide at the end which queued
    // thumbnails are kept.
    m_askedKeys.clear();

    // Lane backgrounds.
    for (int row = 0; row < r.overlayRows; ++row)
        painter.fillRect(QRectF(left, frame.top() + row * layout.overlayHeight, width, layout.overlayHeight),
            withAlpha(purple, 0.07));
    painter.fillRect(QRectF(left, frame.top() + r.screenTop, width, layout.screenHeight), withAlpha(teal, 0.07));
    if (!state.voiceClips().isEmpty())
        painter.fillRect(QRectF(left, frame.top() + r.audioTop, width, layout.audioHeight), withAlpha(blue, 0.07));

    // Reaches further to the left by the widest minimum row, because a short clip that ended
    // before the exposed part may still be drawn into it.
    const double from = context.exposedStart(std::max(overlayMinWidth, audioMinWidth) + 2);
    const double to = context.exposedEnd(2);
    const double exposedTop = context.exposed.top() - frame.top();
    const double exposedBottom = context.exposed.bottom() - frame.top();
    const auto laneShown
        = [&](double top, double height) { return height > 0 && top < exposedBottom && top + height > exposedTop; };

    // Overlays, in the take's order; the one being edited is drawn where it is shown.
    if (r.overlayRows > 0 && laneShown(0, r.overlayBand)) {
        // The clip being edited is left out of the indexed pass and drawn afterwards. The index
        // holds its stored time and might miss the place it is shown at, and drawn last it lies on
        // top. A trim is looked at before a move, as in displayedOverlayTiming.
        const std::optional<QUuid> moving = m_livePreview && m_livePreview->target.lane == ClipLane::overlay
            ? std::optional<QUuid>(m_livePreview->target.clipID)
            : m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::overlay
            ? std::optional<QUuid>(m_bodyDragPreview->clipID)
            : std::nullopt;
        m_overlays.forEachMeeting(from, to, [&](int i) {
            if (!moving || state.videoOverlays()[i].id != *moving)
                paintOverlayRow(painter, context, i);
        });
        if (moving) {
            if (const int i = indexOfOverlay(*moving); i >= 0)
                paintOverlayRow(painter, context, i);
        }
    }

    if (laneShown(r.screenTop, layout.screenHeight)) {
        // Ends rise with the index, so the search skips all clips that end before the exposed
        // part.
        const auto first = std::lower_bound(m_screenEnds.begin(), m_screenEnds.end(), from);
        for (auto it = first; it != m_screenEnds.end(); ++it) {
            const int i = int(it - m_screenEnds.begin());
            if (m_screenStarts[size_t(i)] > to)
                break;
            paintScreenRow(painter, context, i);
        }
    }

    if (!state.voiceClips().isEmpty() && laneShown(r.audioTop, layout.audioHeight)) {
        // The move is asked first here, in the order of displayedAudioTiming.
        const std::optional<QUuid> moving = m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::voice
            ? std::optional<QUuid>(m_bodyDragPreview->clipID)
            : m_livePreview && m_livePreview->target.lane == ClipLane::audio
            ? std::optional<QUuid>(m_livePreview->target.clipID)
            : std::nullopt;
        m_voiceClips.forEachMeeting(from, to, [&](int i) {
            if (!moving || state.voiceClips()[i].id != *moving)
                paintAudioRow(painter, context, i);
        });
        if (moving) {
            if (const int i = indexOfVoice(*moving); i >= 0)
                paintAudioRow(painter, context, i);
        }
    }

    // A paint of everything on screen tells which queued thumbnails are still wanted.
    const bool whole = context.exposed.width() + 1 >= std::min(g.viewportWidth, g.contentWidth)
        && context.exposed.height() + 1 >= std::min(g.lanesViewportHeight, g.laneHeight());
    if (whole && m_frames->queuedCount() > 0) {
        QSet<ClipFrameKey> keep;
        keep.reserve(qsizetype(m_askedKeys.size()));
        for (const ClipFrameKey &key : m_askedKeys)
            keep.insert(key);
        // Drops only what this strip asked for; other users of a shared cache keep their requests.
        m_frames->dropQueued(m_receiver.get(), keep);
    }
}

void ClipStripView::paintFrames(QPainter &painter, const TimelineLaneContext &context, const QRectF &row,
    const QString &path, double sourceStart, double sourceEnd, double aspect, const QColor &placeholder,
    const QUuid &clipID)
{
    // The strip is laid over the whole row and not the exposed part, so scrolling does not shift
    // the tiles. A row of 200 × 36 at 16:9 asks for 64-point tiles and gets 4 of 50.
    const ClipFrameStrip strip = ClipFrameStrip::tile(row.width(), row.height(), aspect, sourceStart, sourceEnd);
    const QRectF shown = row.intersected(context.exposed);
    if (shown.isEmpty())
        return;
    painter.save();
    QPainterPath shape;
    shape.addRoundedRect(row, cornerRadius, cornerRadius);
    painter.setClipPath(shape, Qt::IntersectClip);
    // Painted under all tiles, so pictures that are not there yet leave this colour.
    fillRectInBands(painter, shown, placeholder);
    if (!path.isEmpty()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const double tileWidth = strip.tileWidth();
        // Only tiles that touch the exposed part are requested; a long row does not have its whole
        // file decoded.
        const int first = strip.firstMeeting(shown.left() - row.left());
        const int last = strip.lastMeeting(shown.right() - row.left());
        const QSizeF tileSize(tileWidth, strip.height);
        for (int i = first; i <= last; ++i) {
            const double time = strip.timeOf(i);
            const QRectF tile(row.left() + i * tileWidth, row.center().y() - strip.height / 2, tileWidth, strip.height);
            // The completion ignores the picture and asks for a repaint; that paint requests the
            // tile again and then finds it stored.
            std::optional<QPixmap> picture = m_frames->request(path, time, tileSize, context.devicePixelRatio,
                m_receiver.get(), [this](const QPixmap &) { requestRepaint(); });
            // Built from the same path, time and width as the request, so it equals the key under
            // which the job is queued.
            m_askedKeys.push_back(ClipFrameCache::keyFor(path, time, tileWidth));
            const QPair<QUuid, int> tileID(clipID, i);
            // Zooming or trimming changes a tile's time and thus its key. Until the new picture
            // arrives, the last one shown at this position of the clip stands in, so the row does
            // not flash to the placeholder.
            if (picture)
                m_lastTiles.insert(tileID, *picture);
            else if (const auto it = m_lastTiles.constFind(tileID); it != m_lastTiles.constEnd())
                picture = *it;
            if (picture && !picture->isNull())
                painter.drawPixmap(tile, *picture, fillSource(*picture, tile));
        }
    }
    painter.restore();
}

void ClipStripView::paintLabel(QPainter &painter, const QRectF &row, const QPixmap *symbol, const QString &name,
    const QFont &nameFont, const QString &detail, const QColor &color, double detailOpacity, bool shadow)
{
    // Leaves 6 points free at the right; a row with no room past the leading draws no label at
    // all.
    const double right = row.right() - 6;
    double x = row.left() + kLabelLeading;
    if (x >= right)
        return;
    painter.save();
    painter.setClipRect(
        QRectF(row.left(), row.top(), std::max(right - row.left(), 0.0), row.height()), Qt::IntersectClip);
    const double centre = row.center().y();
    if (symbol) {
        // The pixmap's height is in device pixels; divided by its ratio it gives points, which
        // also serve as the symbol's width.
        const double size = symbol->height() / symbol->devicePixelRatio();
        painter.drawPixmap(QPointF(x, centre - size / 2), *symbol);
        x += size + kLabelSpacing;
    }
    const QColor shade(0, 0, 0, 89); // black at 0.35
    // Draws one text and advances x, so the detail follows the name. If the name uses up the room,
    // the detail is left out.
    const auto text = [&](const QString &string, const QFont &font, double opacity) {
        if (string.isEmpty() || x >= right)
            return;
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(string, Qt::ElideRight, right - x);
        // Centres ascent and descent together on the row: with 9 and 3 the baseline lies 3 below
        // the centre.
        const double baseline = centre + (metrics.ascent() - metrics.descent()) / 2;
        if (shadow) {
            painter.setPen(shade);
            painter.drawText(QPointF(x, baseline + 0.5), shown);
        }
        // Multiplied with the colour's own alpha, so a colour that is translucent already stays
        // so.
        painter.setPen(withAlpha(color, color.alphaF() * opacity));
        painter.drawText(QPointF(x, baseline), shown);
        x += metrics.horizontalAdvance(shown) + kLabelSpacing;
    };
    text(name, nameFont, 1);
    text(detail, m_digitsFont, detailOpacity);
    painter.restore();
}

namespace {

// The trim handles' grips: 2 × 14 capsules inset 3 points from the row's ends.
void paintGrips(QPainter &painter, const QRectF &row)
{
    // Leaves 3 points above and below in low rows: a row of 12 gets grips of 6. Below that they
    // stop shrinking at 4.
    const double height = std::min(14.0, std::max(row.height() - 6, 4.0));
    const QColor grip(255, 255, 255, 140);
    const double top = row.center().y() - height / 2;
    painter.fillRect(QRectF(row.left() + 3, top, 2, height), grip);
    // The left grip covers 3 to 5 and the right one begins 5 points before the end, so from a
    // width of 10 on they no longer overlap.
    if (row.width() >= 10)
        painter.fillRect(QRectF(row.right() - 5, top, 2, height), grip);
}

} // namespace

void ClipStripView::paintOverlayRow(QPainter &painter, const TimelineLaneContext &context, int index)
{
    const model::VideoOverlayClip &clip = context.state->videoOverlays().at(index);
    const QRectF row = overlayRowRect(context, index);
    if (!row.intersects(context.exposed))
        return;
    const bool dark = context.palette->dark;
    const bool selected = context.state->selectedVideoOverlayID() == clip.id;
    const bool isVideo = clip.mediaKind == model::VideoOverlayClip::MediaKind::video;
    const QColor purple = overlayPurple(dark);
    const TimedGeometry t = displayedOverlayTiming(clip);
    const QColor stroke = withAlpha(Qt::white, selected ? 0.9 : 0.35);
    const double strokeWidth = selected ? 1.5 : 0.5;
    if (isVideo) {
        // The frames come first and the block over them is only a light tint, deeper when
        // selected, so the pictures stay visible under it.
        paintFrames(painter, context, row, clip.url.isLocalFile() ? clip.url.toLocalFile() : QString(), t.sourceStart,
            t.sourceStart + t.duration, kOverlayAspect, withAlpha(purple, 0.58), clip.id);
        m_blocks.draw(painter, row, withAlpha(purple, selected ? 0.45 : 0.32), stroke, strokeWidth, cornerRadius,
            context.devicePixelRatio);
    } else {
        // A still has no frames beneath, so the block itself carries the colour and is more
        // opaque.
        m_blocks.draw(painter, row, withAlpha(purple, selected ? 0.88 : 0.58), stroke, strokeWidth, cornerRadius,
            context.devicePixelRatio);
    }
    TimelineSymbol &symbol = isVideo                                  ? m_videoSymbol
        : clip.mediaKind == model::VideoOverlayClip::MediaKind::image ? m_photoSymbol
                                                                      : m_sealSymbol;
    const QPixmap &picture = symbol.pixmap(Qt::white, context.devicePixelRatio);
    // The duration is the displayed one and counts along during a trim. Narrow rows leave the room
    // to the name.
    paintLabel(painter, row, &picture, clip.label, m_semiboldFont,
        row.width() > 52 ? secondsText(t.duration) : QString(), Qt::white, 0.82, true);
    paintGrips(painter, row);
}

void ClipStripView::paintScreenRow(QPainter &painter, const TimelineLaneContext &context, int index)
{
    const model::Clip &clip = context.state->clips().at(index);
    const QRectF row = screenRowRect(context, index);
    // The shadow reaches below the row, so a row just outside the exposed part may still have
    // something to draw in it.
    if (!row.intersects(context.exposed.adjusted(0, -2, 0, 4)))
        return;
    const bool dark = context.palette->dark;
    const bool selected = context.state->selectedScreenClipID() == clip.id;
    const QColor teal = themeColor(app::KovaTheme::Color::green, dark);
    const ScreenGeometry g = displayedScreenGeometry(clip);

    // The shadow under the row, deeper while the clip is carried to a new place.
    const bool carried = m_draggingClipID == clip.id;
    const QColor shadow(0, 0, 0, carried ? 31 : 10);
    // Drawn first, one point lower than the row. While carried it also grows a point to each side
    // and downwards.
    m_blocks.draw(painter, row.translated(0, 1).adjusted(carried ? -1 : 0, 0, carried ? 1 : 0, carried ? 1 : 0), shadow,
        Qt::transparent, 0, cornerRadius, context.devicePixelRatio);

    paintFrames(painter, context, row, screenClipFile(clip), g.sourceStart, g.sourceEnd, kScreenAspect,
        withAlpha(teal, 0.18), clip.id);
    // Tints the frames and draws the outline over them, so it has to follow paintFrames; the label
    // and grips come on top.
    m_blocks.draw(painter, row, withAlpha(teal, selected ? 0.3 : 0.18), withAlpha(teal, selected ? 0.75 : 0.32),
        selected ? 1.5 : 0.5, cornerRadius, context.devicePixelRatio);
    if (row.width() > 36) {
        // The name needs more than 36 points and the duration more than 78, so a narrow row shows
        // its frames without text.
        paintLabel(painter, row, nullptr, screenLabel(index), m_boldFont,
            row.width() > 78 ? secondsText(g.length) : QString(), context.palette->primaryText, 0.85, true);
    }
    paintGrips(painter, row);
}

void ClipStripView::paintAudioRow(QPainter &painter, const TimelineLaneContext &context, int index)
{
    const model::AudioClip &clip = context.state->voiceClips().at(index);
    const QRectF row = audioRowRect(context, index);
    if (!row.intersects(context.exposed))
        return;
    const bool dark = context.palette->dark;
    const bool selected = context.state->selectedClipID() == clip.id;
    const QColor blue = themeColor(app::KovaTheme::Color::blue, dark);
    m_blocks.draw(painter, row, withAlpha(blue, selected ? 0.24 : 0.14), withAlpha(blue, selected ? 0.6 : 0.28),
        selected ? 1.5 : 0.5, cornerRadius, context.devicePixelRatio);

    // The waveform of the part of the file the clip plays, inset 4 × 3.
    const auto found = m_waveforms.find(clip.id);
    if (found != m_waveforms.end()) {
        WaveformView &view = *found->second.view;
        const TimedGeometry t = displayedAudioTiming(clip);
        // Set at each paint from the displayed timing, so a trim shows the part of the file it
        // would keep before it is committed.
        view.setSourceWindow(WaveformView::SourceWindow { t.sourceStart, t.duration });
        const double height = std::max(context.geometry->lanes.audioHeight - 6, 12.0);
        const QRectF wave(row.left() + 4, row.center().y() - height / 2, std::max(row.width() - 8, 0.0), height);
        // Bars are computed for at most 4000 points; wider rows stretch them.
        const double barsWidth = std::min(wave.width(), 4000.0);
        // Measured against the limited width, which is also the width it is painted at below.
        view.recompute(false, barsWidth);
        if (barsWidth > 0) {
            painter.save();
            // Restricts the bars to what is exposed, so a long row does not draw its hidden part.
            painter.setClipRect(wave.intersected(context.exposed), Qt::IntersectClip);
            if (wave.width() > barsWidth) {
                painter.translate(wave.left(), 0);
                // A wave of 8000 points is painted at 4000 and stretched by 2 horizontally. The
                // origin is moved to its left edge first, so the stretching does not shift it.
                painter.scale(wave.width() / barsWidth, 1);
                view.paint(painter, QRectF(0, wave.top(), barsWidth, wave.height()));
            } else {
                view.paint(painter, wave);
            }
            painter.restore();
        }
    }

    // The name capsule, on rows wider than 44 points.
    if (row.width() > 44) {
        const QPixmap &mic = m_micSymbol.pixmap(Qt::white, context.devicePixelRatio);
        const QFontMetricsF metrics(m_semiboldFont);
        const double capsuleLeft = row.left() + 4;
        const double available = std::max(row.right() - capsuleLeft - 2, 0.0);
        const double textWidth = clip.label.isEmpty() ? 0 : metrics.horizontalAdvance(clip.label) + kLabelSpacing;
        // The sum repeats paintLabel's layout: 16 leading, 8 for the symbol, 4 of spacing, the
        // text and 6 at the right. A text of 40 gives 74, which just fits; only when the row cuts
        // the capsule short is the name elided.
        const double capsuleWidth = std::min(kLabelLeading + 8 + textWidth + 6, available);
        const double capsuleHeight = std::max(metrics.height(), 8.0) + 4;
        const QRectF capsule(capsuleLeft, row.center().y() - capsuleHeight / 2, capsuleWidth, capsuleHeight);
        painter.save();
        // Keeps the capsule inside a row that is lower than the text needs.
        painter.setClipRect(row, Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(app::KovaTheme::Color::orange, dark));
        painter.drawRoundedRect(capsule, capsuleHeight / 2, capsuleHeight / 2);
        painter.restore();
        // The capsule takes the row's part here, so the label is centred and cut off within it. It
        // has a solid ground and needs no text shadow.
        paintLabel(painter, QRectF(capsule.left(), capsule.top(), capsule.width(), capsule.height()), &mic, clip.label,
            m_semiboldFont, QString(), Qt::white, 1, false);
    }
    paintGrips(painter, row);
}

} // namespace ombrix::editor
