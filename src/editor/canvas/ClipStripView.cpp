#include "editor/canvas/ClipStripView.h"

#include "editor/canvas/ClipFrameStrip.h"
#include "editor/canvas/WaveformCache.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "library/TakeFileReference.h"
#include "model/ClipComposition.h"
#include "model/ClipSourceDurationCache.h"
#include "services/KovaTheme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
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

QString translated(const char *text)
{
    return QCoreApplication::translate("ClipStripView", text);
}

// The picture drawn over a tile: scaled to fill it, the overflow cropped evenly.
QRectF fillSource(const QPixmap &picture, const QRectF &tile)
{
    const double ratio = picture.devicePixelRatio();
    const double pw = picture.width() / ratio;
    const double ph = picture.height() / ratio;
    if (pw <= 0 || ph <= 0 || tile.width() <= 0 || tile.height() <= 0)
        return QRectF(0, 0, picture.width(), picture.height());
    const double tileAspect = tile.width() / tile.height();
    double sw = pw;
    double sh = ph;
    if (pw / ph > tileAspect)
        sw = ph * tileAspect;
    else
        sh = pw / tileAspect;
    return QRectF((pw - sw) / 2 * ratio, (ph - sh) / 2 * ratio, sw * ratio, sh * ratio);
}

} // namespace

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
    m_frames = cache ? cache : &ClipFrameCache::shared();
    m_lastTiles.clear();
}

void ClipStripView::setWaveformCache(WaveformCache *cache)
{
    m_waveformCache = cache;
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
    m_state = context.state;
    std::set<int> lanes;
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        lanes.insert(overlay.lane);
    m_overlayRows.clear();
    int row = 0;
    for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        m_overlayRows.insert(*it, row++);

    m_overlays.clear();
    for (int i = 0; i < state.videoOverlays().size(); ++i) {
        const model::VideoOverlayClip &clip = state.videoOverlays()[i];
        m_overlays.add(clip.startTime, clip.startTime + clip.duration, i);
    }
    m_overlays.finish();

    // Files are looked up once per name, not per clip or paint.
    const QString folder = QFileInfo(state.videoURL().toLocalFile()).absolutePath();
    QHash<QString, QString> files;
    for (const model::Clip &clip : state.clips()) {
        if (files.contains(clip.sourceFile))
            continue;
        const QString known = m_screenFiles.value(clip.sourceFile);
        files.insert(clip.sourceFile,
            !known.isEmpty() ? known : library::resolveInTakeFolder(folder, clip.sourceFile).value_or(QString()));
    }
    m_screenFiles = std::move(files);
    rebuildScreenStarts();

    m_voiceClips.clear();
    std::set<QUuid> voiceIDs;
    for (int i = 0; i < state.voiceClips().size(); ++i) {
        const model::AudioClip &clip = state.voiceClips()[i];
        m_voiceClips.add(clip.startTime, clip.startTime + clip.duration, i);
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
        if (existing != m_waveforms.end() && existing->second.view->path() == path
            && existing->second.view->color() == blue)
            continue;
        Waveform entry;
        entry.receiver = std::make_unique<QObject>();
        entry.view = std::make_unique<WaveformView>(
            path, blue, kWaveformPeaks, WaveformView::SourceWindow { clip.sourceStart, clip.duration });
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
    QPointer<QObject> receiver = m_receiver.get();
    QThreadPool::globalInstance()->start([paths, receiver, this] {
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

ClipStripView::TimedGeometry ClipStripView::displayedOverlayTiming(const model::VideoOverlayClip &clip) const
{
    if (m_livePreview && m_livePreview->target.lane == ClipLane::overlay && m_livePreview->target.clipID == clip.id)
        return { m_livePreview->startTime, m_livePreview->sourceStart, m_livePreview->duration };
    if (m_bodyDragPreview && m_bodyDragPreview->kind == BodyDragPreview::Kind::overlay
        && m_bodyDragPreview->clipID == clip.id)
        return { m_bodyDragPreview->startTime, clip.sourceStart, clip.duration };
    return { clip.startTime, clip.sourceStart, clip.duration };
}

ClipStripView::ScreenGeometry ClipStripView::displayedScreenGeometry(const model::Clip &clip) const
{
    if (m_livePreview && m_livePreview->target.lane == ClipLane::screen && m_livePreview->target.clipID == clip.id)
        return { m_livePreview->sourceStart, m_livePreview->sourceEnd,
            std::max(m_livePreview->sourceEnd - m_livePreview->sourceStart, 0.0), m_livePreview->headOffset };
    const double length = std::max(clip.sourceEnd - clip.sourceStart, 0.0);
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
    const double x = std::max(g.x(start), TimelineGeometry::edgeInset);
    const double width = std::max(std::max(length, 0.0) / g.shownLength * g.trackWidth, minWidth);
    return QRectF(x, top, width, height);
}

} // namespace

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

std::optional<ClipStripView::RowHit> ClipStripView::rowAt(const TimelineLaneContext &context, QPointF point) const
{
    const EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    if (!context.frame.contains(point) && point.y() != context.frame.bottom())
        return std::nullopt;
    const Rows r = rows(context);
    const double y = point.y() - context.frame.top();
    const double t = g.timeAt(point.x());
    const double slack = std::max(audioMinWidth, overlayMinWidth) * g.secondsPerPoint();

    if (!state.voiceClips().isEmpty() && y >= r.audioTop && y <= r.height) {
        std::optional<RowHit> hit;
        const auto test = [&](int i) {
            const QRectF rect = audioRowRect(context, i);
            if (rect.contains(point) || (point.x() == rect.right() && point.y() >= rect.top()))
                hit = RowHit { ClipLane::audio, i, state.voiceClips()[i].id, rect };
        };
        m_voiceClips.forEachMeeting(t - slack, t + slack, test);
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
    return m_screenFiles.value(clip.sourceFile);
}

// --- Texts ------------------------------------------------------------------------------

QString ClipStripView::secondsText(double seconds)
{
    return QString::asprintf("%.1fs", seconds);
}

QString ClipStripView::screenLabel(int index)
{
    return translated("Screen %1").arg(index + 1);
}

QString ClipStripView::overlayToolTip(const model::VideoOverlayClip &clip)
{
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
    return std::abs(translation.x()) <= clickSlop && std::abs(translation.y()) <= clickSlop;
}

double ClipStripView::clickFraction(double x, double width)
{
    return std::clamp(x / std::max(width, 1.0), 0.0, 1.0);
}

void ClipStripView::selectAndSeekOverlay(EditorState &state, const model::VideoOverlayClip &clip, double fraction)
{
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
    const std::optional<model::ClipRange> range = model::clipRange(state.clips(), id);
    if (!range)
        return;
    requestSeek(state, range->start + (range->end - range->start) * fraction);
}

bool ClipStripView::hitTest(const TimelineLaneContext &context, QPointF point) const
{
    return rowAt(context, point).has_value();
}

void ClipStripView::pressed(const TimelineLaneContext &context, QPointF point)
{
    m_pressedRow = rowAt(context, point);
    m_pressPoint = point;
}

void ClipStripView::released(const TimelineLaneContext &context, QPointF point)
{
    const std::optional<RowHit> row = std::exchange(m_pressedRow, std::nullopt);
    if (!row || !isClick(point - m_pressPoint))
        return;
    EditorState &state = *context.state;
    const double fraction = clickFraction(point.x() - row->rect.left(), row->rect.width());
    switch (row->lane) {
    case ClipLane::overlay: {
        const int i = indexOfOverlay(row->clipID);
        if (i >= 0) {
            const model::VideoOverlayClip clip = state.videoOverlays()[i];
            selectAndSeekOverlay(state, clip, fraction);
        }
        break;
    }
    case ClipLane::audio: {
        const int i = indexOfVoice(row->clipID);
        if (i >= 0) {
            const model::AudioClip clip = state.voiceClips()[i];
            selectAndSeekAudio(state, clip, fraction);
        }
        break;
    }
    case ClipLane::screen:
        selectAndSeekScreenClip(state, row->clipID, fraction);
        break;
    }
}

void ClipStripView::cancelled(const TimelineLaneContext &)
{
    m_pressedRow.reset();
}

QString ClipStripView::toolTip(const TimelineLaneContext &context, QPointF point) const
{
    const std::optional<RowHit> row = rowAt(context, point);
    if (!row)
        return {};
    switch (row->lane) {
    case ClipLane::overlay:
        return overlayToolTip(context.state->videoOverlays().at(row->index));
    case ClipLane::screen:
        return screenToolTip(context.state->clips().at(row->index));
    case ClipLane::audio:
        return audioToolTip(context.state->voiceClips().at(row->index));
    }
    return {};
}

// --- Previews ---------------------------------------------------------------------------

void ClipStripView::setLivePreview(const std::optional<LiveTrimPreview> &preview)
{
    if (preview == m_livePreview)
        return;
    m_livePreview = preview;
    rebuildScreenStarts();
    requestRepaint();
}

void ClipStripView::setBodyDragPreview(const std::optional<BodyDragPreview> &preview)
{
    if (preview == m_bodyDragPreview)
        return;
    m_bodyDragPreview = preview;
    rebuildScreenStarts();
    requestRepaint();
}

void ClipStripView::setDraggingClipID(const std::optional<QUuid> &id)
{
    if (id == m_draggingClipID)
        return;
    m_draggingClipID = id;
    requestRepaint();
}

const WaveformView *ClipStripView::waveform(const QUuid &id) const
{
    const auto it = m_waveforms.find(id);
    return it == m_waveforms.end() ? nullptr : it->second.view.get();
}

// --- Painting ---------------------------------------------------------------------------

void ClipStripView::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const QRectF frame = context.frame;
    if (frame.height() <= 0 || !frame.intersects(context.exposed))
        return;
    m_state = context.state;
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
    m_askedKeys.clear();

    // Lane backgrounds.
    for (int row = 0; row < r.overlayRows; ++row)
        painter.fillRect(QRectF(left, frame.top() + row * layout.overlayHeight, width, layout.overlayHeight),
            withAlpha(purple, 0.07));
    painter.fillRect(QRectF(left, frame.top() + r.screenTop, width, layout.screenHeight), withAlpha(teal, 0.07));
    if (!state.voiceClips().isEmpty())
        painter.fillRect(QRectF(left, frame.top() + r.audioTop, width, layout.audioHeight), withAlpha(blue, 0.07));

    const double from = context.exposedStart(std::max(overlayMinWidth, audioMinWidth) + 2);
    const double to = context.exposedEnd(2);
    const double exposedTop = context.exposed.top() - frame.top();
    const double exposedBottom = context.exposed.bottom() - frame.top();
    const auto laneShown
        = [&](double top, double height) { return height > 0 && top < exposedBottom && top + height > exposedTop; };

    // Overlays, in the take's order; the one being edited is drawn where it is shown.
    if (r.overlayRows > 0 && laneShown(0, r.overlayBand)) {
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
        const auto first = std::lower_bound(m_screenEnds.begin(), m_screenEnds.end(), from);
        for (auto it = first; it != m_screenEnds.end(); ++it) {
            const int i = int(it - m_screenEnds.begin());
            if (m_screenStarts[size_t(i)] > to)
                break;
            paintScreenRow(painter, context, i);
        }
    }

    if (!state.voiceClips().isEmpty() && laneShown(r.audioTop, layout.audioHeight)) {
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
        m_frames->dropQueued(m_receiver.get(), keep);
    }
}

void ClipStripView::paintFrames(QPainter &painter, const TimelineLaneContext &context, const QRectF &row,
    const QString &path, double sourceStart, double sourceEnd, double aspect, const QColor &placeholder,
    const QUuid &clipID)
{
    const ClipFrameStrip strip = ClipFrameStrip::tile(row.width(), row.height(), aspect, sourceStart, sourceEnd);
    const QRectF shown = row.intersected(context.exposed);
    if (shown.isEmpty())
        return;
    painter.save();
    QPainterPath shape;
    shape.addRoundedRect(row, cornerRadius, cornerRadius);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillRect(shown, placeholder);
    if (!path.isEmpty()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const double tileWidth = strip.tileWidth();
        const int first = strip.firstMeeting(shown.left() - row.left());
        const int last = strip.lastMeeting(shown.right() - row.left());
        const QSizeF tileSize(tileWidth, strip.height);
        for (int i = first; i <= last; ++i) {
            const double time = strip.timeOf(i);
            const QRectF tile(row.left() + i * tileWidth, row.center().y() - strip.height / 2, tileWidth, strip.height);
            std::optional<QPixmap> picture = m_frames->request(path, time, tileSize, context.devicePixelRatio,
                m_receiver.get(), [this](const QPixmap &) { requestRepaint(); });
            m_askedKeys.push_back(ClipFrameCache::keyFor(path, time, tileWidth));
            const QPair<QUuid, int> tileID(clipID, i);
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
    const double right = row.right() - 6;
    double x = row.left() + kLabelLeading;
    if (x >= right)
        return;
    painter.save();
    painter.setClipRect(
        QRectF(row.left(), row.top(), std::max(right - row.left(), 0.0), row.height()), Qt::IntersectClip);
    const double centre = row.center().y();
    if (symbol) {
        const double size = symbol->height() / symbol->devicePixelRatio();
        painter.drawPixmap(QPointF(x, centre - size / 2), *symbol);
        x += size + kLabelSpacing;
    }
    const QColor shade(0, 0, 0, 89); // black at 0.35
    const auto text = [&](const QString &string, const QFont &font, double opacity) {
        if (string.isEmpty() || x >= right)
            return;
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(string, Qt::ElideRight, right - x);
        const double baseline = centre + (metrics.ascent() - metrics.descent()) / 2;
        if (shadow) {
            painter.setPen(shade);
            painter.drawText(QPointF(x, baseline + 0.5), shown);
        }
        painter.setPen(withAlpha(color, color.alphaF() * opacity));
        painter.drawText(QPointF(x, baseline), shown);
        x += metrics.horizontalAdvance(shown) + kLabelSpacing;
    };
    text(name, nameFont, 1);
    text(detail, m_digitsFont, detailOpacity);
    painter.restore();
}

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
        paintFrames(painter, context, row, clip.url.isLocalFile() ? clip.url.toLocalFile() : QString(), t.sourceStart,
            t.sourceStart + t.duration, kOverlayAspect, withAlpha(purple, 0.58), clip.id);
        m_blocks.draw(painter, row, withAlpha(purple, selected ? 0.45 : 0.32), stroke, strokeWidth, cornerRadius,
            context.devicePixelRatio);
    } else {
        m_blocks.draw(painter, row, withAlpha(purple, selected ? 0.88 : 0.58), stroke, strokeWidth, cornerRadius,
            context.devicePixelRatio);
    }
    TimelineSymbol &symbol = isVideo                                  ? m_videoSymbol
        : clip.mediaKind == model::VideoOverlayClip::MediaKind::image ? m_photoSymbol
                                                                      : m_sealSymbol;
    const QPixmap &picture = symbol.pixmap(Qt::white, context.devicePixelRatio);
    paintLabel(painter, row, &picture, clip.label, m_semiboldFont,
        row.width() > 52 ? secondsText(t.duration) : QString(), Qt::white, 0.82, true);
}

void ClipStripView::paintScreenRow(QPainter &painter, const TimelineLaneContext &context, int index)
{
    const model::Clip &clip = context.state->clips().at(index);
    const QRectF row = screenRowRect(context, index);
    if (!row.intersects(context.exposed.adjusted(0, -2, 0, 4)))
        return;
    const bool dark = context.palette->dark;
    const bool selected = context.state->selectedScreenClipID() == clip.id;
    const QColor teal = themeColor(app::KovaTheme::Color::green, dark);
    const ScreenGeometry g = displayedScreenGeometry(clip);

    // The shadow under the row, deeper while the clip is carried to a new place.
    const bool carried = m_draggingClipID == clip.id;
    const QColor shadow(0, 0, 0, carried ? 31 : 10);
    m_blocks.draw(painter, row.translated(0, 1).adjusted(carried ? -1 : 0, 0, carried ? 1 : 0, carried ? 1 : 0), shadow,
        Qt::transparent, 0, cornerRadius, context.devicePixelRatio);

    paintFrames(painter, context, row, screenClipFile(clip), g.sourceStart, g.sourceEnd, kScreenAspect,
        withAlpha(teal, 0.18), clip.id);
    m_blocks.draw(painter, row, withAlpha(teal, selected ? 0.3 : 0.18), withAlpha(teal, selected ? 0.75 : 0.32),
        selected ? 1.5 : 0.5, cornerRadius, context.devicePixelRatio);
    if (row.width() > 36) {
        paintLabel(painter, row, nullptr, screenLabel(index), m_boldFont,
            row.width() > 78 ? secondsText(g.length) : QString(), context.palette->primaryText, 0.85, true);
    }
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
        view.setSourceWindow(WaveformView::SourceWindow { t.sourceStart, t.duration });
        const double height = std::max(context.geometry->lanes.audioHeight - 6, 12.0);
        const QRectF wave(row.left() + 4, row.center().y() - height / 2, std::max(row.width() - 8, 0.0), height);
        // Bars are computed for at most 4000 points; wider rows stretch them.
        const double barsWidth = std::min(wave.width(), 4000.0);
        view.recompute(false, barsWidth);
        if (barsWidth > 0) {
            painter.save();
            painter.setClipRect(wave.intersected(context.exposed), Qt::IntersectClip);
            if (wave.width() > barsWidth) {
                painter.translate(wave.left(), 0);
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
        const double capsuleWidth = std::min(kLabelLeading + 8 + textWidth + 6, available);
        const double capsuleHeight = std::max(metrics.height(), 8.0) + 4;
        const QRectF capsule(capsuleLeft, row.center().y() - capsuleHeight / 2, capsuleWidth, capsuleHeight);
        painter.save();
        painter.setClipRect(row, Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(app::KovaTheme::Color::orange, dark));
        painter.drawRoundedRect(capsule, capsuleHeight / 2, capsuleHeight / 2);
        painter.restore();
        paintLabel(painter, QRectF(capsule.left(), capsule.top(), capsule.width(), capsule.height()), &mic, clip.label,
            m_semiboldFont, QString(), Qt::white, 1, false);
    }
}

} // namespace ombrix::editor
