// The editing operations of the timeline's lanes: screen clips, overlay and voice
// clips, cut and mute regions, the selection commands and the ripple delete that
// keeps every lane in step when a screen clip goes.
#include "editor/model/EditorSidecar.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "media/MediaProbe.h"
#include "model/ClipComposition.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// Splits need strictly more than this on both sides of the cut, while trims, retimes and the
// ripple delete accept a piece of exactly this length.
constexpr double kMinimumPiece = EditorState::kMinimumClipLength;
// Filler-word spans: padding on each side of a word, and the widest gap joined.
constexpr double kFillerPadding = 0.06;
// Measured between spans that are already padded. Words at 1.00-1.20 and 1.40-1.60 become
// 0.94-1.26 and 1.34-1.66; the 0.08 left between them is within the limit, so they join into
// 0.94-1.66.
constexpr double kFillerJoinGap = 0.12;
// A voice clip counts as silent, and unmuting gives it full volume, at or below this.
constexpr float kSilentVolume = 0.001f;
// The shortest timeline a move is clamped to.
constexpr double kShortestMoveLimit = 0.001;

// Callers test this before their range checks, because a comparison with NaN is false and a guard
// such as `duration < kMinimumPiece` would let it through.
template <typename... Values> bool allFinite(Values... values)
{
    return (std::isfinite(values) && ...);
}

// Gives the first match, or -1 for an unknown id. Ids therefore have to be unique within a list,
// or edits reach only the first item that carries the id.
template <typename Item> qsizetype indexOfID(const QList<Item> &items, const QUuid &id)
{
    const auto it = std::find_if(items.cbegin(), items.cend(), [&id](const Item &item) { return item.id == id; });
    return it == items.cend() ? -1 : it - items.cbegin();
}

// Where the item at `from` goes once removed, for a move to insertion position `to`
// (counted before the move); nothing when the move is refused or is no move.
std::optional<qsizetype> reorderedIndex(qsizetype from, qsizetype to, qsizetype count)
{
    if (from < 0 || from == to || from >= count)
        return std::nullopt;
    const qsizetype destination = std::clamp<qsizetype>(to, 0, count);
    if (destination == from)
        return std::nullopt;
    // Taking the item out moves everything behind it one place left, so a move to the right loses
    // one. Among four items, 1 to 3 gives 2 and 1 to 9 gives 3, the last place; 3 to 0 stays 0.
    return from < std::min(to, count) ? destination - 1 : destination;
}

template <typename Item> QList<Item> sortedByStart(QList<Item> items)
{
    // Stable, so clips that start at the same time keep their order in the list.
    std::stable_sort(
        items.begin(), items.end(), [](const Item &a, const Item &b) { return a.startTime < b.startTime; });
    return items;
}

template <typename Item> bool canSplitAt(const Item &item, double time)
{
    // Strict on both sides, which also refuses a time outside the item and an item too short to
    // give two pieces.
    return item.startTime + kMinimumPiece < time && time < item.startTime + item.duration - kMinimumPiece;
}

// The two pieces of a lane clip cut at `time`: the first keeps the id, the second
// (new id) plays on from where the first stops.
template <typename Item> std::pair<Item, Item> splitPieces(const Item &item, double time)
{
    Item first = item;
    first.duration = time - item.startTime;
    Item second = item;
    second.id = QUuid::createUuid();
    second.startTime = time;
    // A clip at 10 with source start 3 and duration 8, cut at 14, leaves 10-14 playing the source
    // from 3 and adds 14-18 playing it from 7. The durations still add up to 8.
    second.sourceStart = item.sourceStart + (time - item.startTime);
    second.duration = item.startTime + item.duration - time;
    return { first, second };
}

bool finiteRect(const QRectF &rect)
{
    return allFinite(rect.x(), rect.y(), rect.width(), rect.height());
}

bool finiteOverlay(const model::VideoOverlayClip &overlay)
{
    // The crop rectangle is optional and is tested only when set.
    return allFinite(overlay.startTime, overlay.sourceStart, overlay.duration, overlay.cornerRadius,
               overlay.rotationRadians, overlay.backgroundBlur, static_cast<double>(overlay.volume))
        && finiteRect(overlay.normalizedFrame) && (!overlay.sourceCropRect || finiteRect(*overlay.sourceCropRect));
}

// --- Filler words ----------------------------------------------------------------------

const QSet<QString> &fillerWords()
{
    static const QSet<QString> words { QStringLiteral("um"), QStringLiteral("umm"), QStringLiteral("uhm"),
        QStringLiteral("uh"), QStringLiteral("uhh"), QStringLiteral("er"), QStringLiteral("erm"), QStringLiteral("ah"),
        QStringLiteral("ahh"), QStringLiteral("hmm"), QStringLiteral("hm") };
    return words;
}

// Lower-cased, without leading and trailing white space and punctuation (by Unicode
// category, so quotes, ellipses and full-width marks go too).
QString normalizedCaptionText(const QString &text)
{
    const QString lower = text.toLower();
    // Only the ends are stripped, so "Um..." becomes "um" while "uh-huh" keeps its hyphen and is
    // no filler. Text made up of punctuation alone ends up empty and matches nothing.
    const auto strip = [](QChar c) { return c.isSpace() || c.isPunct(); };
    qsizetype begin = 0;
    qsizetype end = lower.size();
    while (begin < end && strip(lower.at(begin)))
        ++begin;
    while (end > begin && strip(lower.at(end - 1)))
        --end;
    return lower.mid(begin, end - begin);
}

struct Span {
    double start = 0;
    double end = 0;
};

template <typename Region> bool covers(const QList<Region> &regions, const Span &span)
{
    // A single region has to hold the whole span; two regions that cover it only between them do
    // not count.
    return std::any_of(regions.cbegin(), regions.cend(),
        [&span](const Region &region) { return region.start <= span.start && span.end <= region.end; });
}

template <typename Region> QList<Region> sortedRegions(QList<Region> regions)
{
    std::stable_sort(
        regions.begin(), regions.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
    return regions;
}

// --- Ripple delete -----------------------------------------------------------------------

// Removing [start, end] from the timeline: times before stay, times inside fall to
// the start, times after move left by the length.
struct RippleSpan {
    double start = 0;
    double end = 0;

    double length() const { return end - start; }
    // With 10-14 removed, 8 stays, 12 becomes 10 and 20 becomes 16. The end itself also lands on
    // the start, so there is no jump there and two times never swap their order.
    double shift(double time) const
    {
        if (time <= start)
            return time;
        if (time < end)
            return start;
        return time - length();
    }
    // Both bounds are inclusive, so an item that exactly fills the removed range goes, and so does
    // one of zero length sitting on either edge.
    bool holds(double from, double to) const { return from >= start && to <= end; }
};

// Items placed by a start and an end member: those wholly inside go, the others get
// both times shifted.
template <typename Item>
QList<Item> rippleRanges(const QList<Item> &items, const RippleSpan &span, double Item::*startOf, double Item::*endOf)
{
    // An item is never split here. With 10-14 removed, 8-12 becomes 8-10, 12-18 becomes 10-14, and
    // 8-20 stays one item at 8-16.
    QList<Item> out;
    out.reserve(items.size());
    for (const Item &item : items) {
        if (span.holds(item.*startOf, item.*endOf))
            continue;
        Item moved = item;
        moved.*startOf = span.shift(item.*startOf);
        moved.*endOf = span.shift(item.*endOf);
        out.append(std::move(moved));
    }
    return out;
}

// A clip placed by start and duration that plays no timed media (an image or a
// logo): shifted like a range, its duration never below 0.
template <typename Item> std::optional<Item> rippleStill(const Item &item, const RippleSpan &span)
{
    const double end = item.startTime + item.duration;
    if (span.holds(item.startTime, end))
        return std::nullopt;
    Item moved = item;
    moved.startTime = span.shift(item.startTime);
    // With 10-14 removed, an image at 12 lasting 6 moves to 10 and lasts 4. It has no source
    // position to advance, which is the difference from rippleMedia.
    moved.duration = std::max(0.0, span.shift(end) - moved.startTime);
    return moved;
}

// A clip that plays timed media keeps playing the media it showed: a clip that
// loses its beginning advances its source start by what it lost, one that spans the
// whole range becomes two (the part before keeps the id), and a piece left under the
// shortest clip goes.
template <typename Item> void rippleMedia(const Item &item, const RippleSpan &span, QList<Item> &out)
{
    // With 10-14 removed, a clip at 8-20 whose source starts at 2 gives 8-10 from source 2 and
    // 10-16 from source 8. The six source seconds skipped are the two already played by the first
    // piece and the four removed.
    const double start = item.startTime;
    const double end = start + item.duration;
    // Only pieces that were cut pass through this length test. Clips wholly before or after the
    // span are appended directly, so a clip that was already short does not vanish because
    // something elsewhere was deleted.
    const auto keep = [&out](Item piece) {
        if (piece.duration >= kMinimumPiece)
            out.append(std::move(piece));
    };
    if (span.holds(start, end))
        return;
    if (end <= span.start) {
        out.append(item);
        return;
    }
    if (start >= span.end) {
        Item moved = item;
        moved.startTime = start - span.length();
        out.append(std::move(moved));
        return;
    }
    if (start < span.start) {
        Item before = item;
        before.duration = span.start - start;
        keep(std::move(before));
    }
    if (end > span.end) {
        Item after = item;
        // A clip that starts inside the span has no part before it, so what remains is still the
        // same clip and keeps its id. Only a clip that began earlier needs a second id here.
        if (start < span.start)
            after.id = QUuid::createUuid();
        after.startTime = span.start;
        after.sourceStart = item.sourceStart + (span.end - start);
        after.duration = end - span.end;
        keep(std::move(after));
    }
}

// Compares whole lists by value, so the setter is not called for a lane that the operation left as
// it was.
template <typename Item> void assignIfChanged(const QList<Item> &current, const QList<Item> &next, auto &&setter)
{
    if (next != current)
        setter(next);
}

} // namespace

// --- Screen clips ----------------------------------------------------------------------------

bool EditorState::splitClip(const QUuid &id, double time)
{
    const qsizetype index = indexOfID(m_clips, id);
    if (index < 0)
        return false;
    const std::optional<model::ClipRange> range = model::clipRange(m_clips, id);
    if (!range || !(range->start + kMinimumPiece < time && time < range->end - kMinimumPiece))
        return false;
    const model::Clip &clip = m_clips.at(index);
    // The cut is given in timeline time but stored in source time. If the range starts at 10 and
    // the source at 5, a cut at 13 falls at source 8. The next check repeats the minimum length in
    // source time, since the pieces are stored by those bounds.
    const double splitSource = time - range->start + clip.sourceStart;
    if (!(clip.sourceStart + kMinimumPiece < splitSource && splitSource < clip.sourceEnd - kMinimumPiece))
        return false;
    // Pushed after every refusal and before the first setter, so a refused split adds no undo step
    // and the step is taken from the state before the cut. The other operations here that push
    // undo keep the same order.
    pushUndo();
    QList<model::Clip> clips = m_clips;
    model::Clip first = clips.at(index);
    first.sourceEnd = splitSource;
    // A negative or NaN head offset becomes 0. The offset stays with the first piece.
    first.headOffset = first.headOffset >= 0 ? first.headOffset : 0;
    // Starts at the source time where the first piece ends and has no head offset, so the two play
    // on without a gap and together last as long as the clip did. The other lanes therefore need
    // no shifting.
    const model::Clip second { QUuid::createUuid(), first.sourceFile, splitSource, clip.sourceEnd, 0 };
    clips[index] = first;
    clips.insert(index + 1, second);
    setClips(clips);
    selectScreenClip(second.id);
    return true;
}

bool EditorState::splitClipAtPlayhead(double time)
{
    // Splits whichever clip plays at the time, selected or not. When the time maps to no clip, or
    // splitClip finds it too close to an edge, the result is false and nothing has changed.
    const std::optional<model::ClipMapping> mapping = model::clipMapping(m_clips, time);
    return mapping && splitClip(mapping->clipID, time);
}

void EditorState::reorderClip(qsizetype from, qsizetype to)
{
    const std::optional<qsizetype> index = reorderedIndex(from, to, m_clips.size());
    if (!index)
        return;
    pushUndo();
    QList<model::Clip> clips = m_clips;
    // The index from reorderedIndex counts places after removal, so the clip has to be taken out
    // before it is inserted. Only the clip list is written; nothing here moves zooms, captions or
    // the other lanes along with the clip.
    const model::Clip moved = clips.takeAt(from);
    clips.insert(*index, moved);
    assignIfChanged(m_clips, clips, [this](const auto &value) { setClips(value); });
}

bool EditorState::deleteClip(const QUuid &id)
{
    // The last screen clip cannot be deleted, so the list never becomes empty this way.
    if (m_clips.size() <= 1)
        return false;
    const qsizetype index = indexOfID(m_clips, id);
    if (index < 0)
        return false;
    pushUndo();
    // A clip's slot is its head offset plus its length, and slots lie end to end. With a first
    // clip of 0 + 5 and a second of 1 + 4, deleting the second ripples 5-10, so the gap in front
    // of it closes as well. This is worked out before the clip leaves the list.
    double slotStart = 0;
    for (qsizetype i = 0; i < index; ++i)
        slotStart += m_clips.at(i).headOffset + m_clips.at(i).length();
    const double slot = m_clips.at(index).headOffset + m_clips.at(index).length();
    QList<model::Clip> clips = m_clips;
    clips.removeAt(index);
    setClips(clips);
    // The shortened clip list is written first, because rippleDelete reads the timeline's duration
    // and limits the out-point by it.
    rippleDelete(slotStart, slotStart + slot);
    if (m_selectedScreenClipID == id)
        setSelectedScreenClipID(std::nullopt);
    const double end = timelineDuration();
    // A playhead left beyond the new end goes back to one shortest piece before it, which keeps it
    // inside the timeline rather than on its edge; it stops at 0 when the timeline is shorter than
    // that.
    if (m_currentTime > end)
        setCurrentTime(std::max(0.0, end - kMinimumPiece));
    return true;
}

void EditorState::trimClipStart(const QUuid &id, double sourceStart, std::optional<double> headOffset)
{
    const qsizetype index = indexOfID(m_clips, id);
    if (index < 0 || !allFinite(sourceStart) || (headOffset && !allFinite(*headOffset)))
        return;
    // A start too close to the clip's end is refused outright, while a negative one is clamped to
    // 0 below. Like trimClipEnd and setClipHeadOffset, this makes no pushUndo call, so an undo
    // step for the trim is up to the caller.
    if (sourceStart > m_clips.at(index).sourceEnd - kMinimumPiece)
        return;
    QList<model::Clip> clips = m_clips;
    clips[index].sourceStart = std::max(0.0, sourceStart);
    if (headOffset)
        clips[index].headOffset = std::max(0.0, *headOffset);
    setClips(clips);
    selectScreenClip(id);
}

void EditorState::trimClipEnd(const QUuid &id, double sourceEnd)
{
    const qsizetype index = indexOfID(m_clips, id);
    // Only the distance from the clip's start is checked. The length of the media is not known
    // here, so keeping sourceEnd within it is up to the caller.
    if (index < 0 || !allFinite(sourceEnd) || sourceEnd < m_clips.at(index).sourceStart + kMinimumPiece)
        return;
    QList<model::Clip> clips = m_clips;
    clips[index].sourceEnd = sourceEnd;
    setClips(clips);
    selectScreenClip(id);
}

void EditorState::setClipHeadOffset(const QUuid &id, double headOffset)
{
    const qsizetype index = indexOfID(m_clips, id);
    if (index < 0 || !allFinite(headOffset))
        return;
    QList<model::Clip> clips = m_clips;
    // A negative offset becomes 0, since the offset is a gap in front of the clip. Unlike the
    // trims, this leaves the selection as it is.
    clips[index].headOffset = std::max(0.0, headOffset);
    setClips(clips);
}

// Works in two background steps, measuring and then copying, and adds the clip only once both
// succeed. The url is taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<std::optional<QUrl>> EditorState::appendClip(QUrl url)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QString folder = takeFolderPath(m_videoURL);
    // The editor can be destroyed while a worker runs. Everything the workers need is therefore
    // copied into locals beforehand, and `self` is tested after each co_await before any member is
    // used.
    QPointer<EditorState> self(this);

    auto measure = [source]() -> std::optional<double> {
        // A file that cannot be probed or has no positive length is turned down here, before
        // anything is copied into the take's folder. Writing the test as !(x > 0) rejects NaN too.
        const std::optional<media::MediaInfo> info = media::MediaProbe::probe(source);
        if (!info || !info->durationSeconds || !(*info->durationSeconds > 0))
            return std::nullopt;
        return info->durationSeconds;
    };
    auto measuring = runOnWorker(std::move(measure));
    const std::optional<double> length = co_await std::move(measuring);
    if (!length || !self)
        co_return std::nullopt;

    // Copied under a temporary name and renamed into place, so that the clip's name
    // only ever holds a whole copy; a name already taken is never overwritten.
    auto copy = [source, folder]() -> std::optional<QString> {
        QString destination;
        do {
            destination = folder + QStringLiteral("/clip-") + json::uuidString(QUuid::createUuid()).left(8)
                + QStringLiteral(".mp4");
        } while (QFileInfo::exists(destination));
        const QString partial = destination + QStringLiteral(".part");
        QFile::remove(partial);
        if (!QFile::copy(source, partial)) {
            QFile::remove(partial);
            return std::nullopt;
        }
        // QFile::rename does not replace an existing file, so if the name was taken since the
        // check above, the import fails and that file is left alone.
        if (!QFile::rename(partial, destination)) {
            QFile::remove(partial);
            return std::nullopt;
        }
        return destination;
    };
    auto copying = runOnWorker(std::move(copy));
    const std::optional<QString> copied = co_await std::move(copying);
    if (!copied || !self)
        co_return std::nullopt;

    // The length measured on the source is used for the copy, which has the same content, so no
    // second probe is needed.
    appendImportedClip(QFileInfo(*copied).fileName(), *length);
    co_return QUrl::fromLocalFile(*copied);
}

// --- Overlay and voice clips ---------------------------------------------------------------

namespace {

// The two lanes of clips placed by a start and a duration, and how each is read,
// written back and selected from.
struct OverlayLane {
    using Item = model::VideoOverlayClip;
    // The stacking order is the lane's own: never re-sorted.
    static constexpr bool kOrderedByStart = false;
    static const QList<Item> &items(const EditorState &state) { return state.videoOverlays(); }
    static void write(EditorState &state, const QList<Item> &items) { state.setVideoOverlays(items); }
    static void select(EditorState &state, const QUuid &id) { state.selectVideoOverlay(id); }
};

struct VoiceLane {
    using Item = model::AudioClip;
    // Makes splitLaneClip sort the list by start before writing it back, as addVoiceClip does for
    // a new clip.
    static constexpr bool kOrderedByStart = true;
    static const QList<Item> &items(const EditorState &state) { return state.voiceClips(); }
    static void write(EditorState &state, const QList<Item> &items) { state.setVoiceClips(items); }
    static void select(EditorState &state, const QUuid &id) { state.selectClip(id); }
};

template <typename Lane> bool canSplitLaneClip(const EditorState &state, const QUuid &id, double time)
{
    const qsizetype index = indexOfID(Lane::items(state), id);
    return index >= 0 && canSplitAt(Lane::items(state).at(index), time);
}

template <typename Lane> bool splitLaneClip(EditorState &state, const QUuid &id, double time)
{
    if (!canSplitLaneClip<Lane>(state, id, time))
        return false;
    state.pushUndo();
    QList<typename Lane::Item> items = Lane::items(state);
    // The id is known to exist, since canSplitLaneClip has just found it, so the index needs no
    // second test.
    const qsizetype index = indexOfID(items, id);
    const auto [first, second] = splitPieces(items.at(index), time);
    items[index] = first;
    // The second piece goes directly after the first, so in the overlay lane both keep the
    // stacking place of the clip they came from.
    items.insert(index + 1, second);
    Lane::write(state, Lane::kOrderedByStart ? sortedByStart(items) : items);
    Lane::select(state, second.id);
    return true;
}

// A live edit of one clip: nothing for an unknown id; written back as one change.
template <typename Lane, typename Edit> bool editLaneClip(EditorState &state, const QUuid &id, Edit &&edit)
{
    const qsizetype index = indexOfID(Lane::items(state), id);
    if (index < 0)
        return false;
    QList<typename Lane::Item> items = Lane::items(state);
    // Works on a copy of the list, whose non-const access detaches it from the state's own. The
    // clip keeps its place in the list even when its start changes, and no undo step is pushed.
    edit(items[index]);
    Lane::write(state, items);
    return true;
}

template <typename Lane>
void retimeLaneClip(EditorState &state, const QUuid &id, double startTime, double sourceStart, double duration)
{
    // Values that are not finite and durations that are too short are refused, but a negative
    // start is only clamped. A start of -0.5 becomes 0 with the duration unchanged, so the clip
    // slides rather than shrinks.
    if (!allFinite(startTime, sourceStart, duration) || duration < kMinimumPiece)
        return;
    const bool found = editLaneClip<Lane>(state, id, [&](typename Lane::Item &clip) {
        clip.startTime = std::max(0.0, startTime);
        clip.sourceStart = std::max(0.0, sourceStart);
        clip.duration = duration;
    });
    if (found)
        Lane::select(state, id);
}

template <typename Lane> void setLaneClipDuration(EditorState &state, const QUuid &id, double duration)
{
    if (!allFinite(duration) || duration < kMinimumPiece)
        return;
    double end = 0;
    const bool found = editLaneClip<Lane>(state, id, [&](typename Lane::Item &clip) {
        clip.duration = duration;
        end = clip.startTime + duration;
    });
    if (!found)
        return;
    Lane::select(state, id);
    // A clip lengthened past the out-point pulls the out-point along, so its new end is not left
    // outside the trim. Shortening the clip never brings the out-point back.
    state.extendTrimEnd(end);
}

// Kept within 0 and the longest of the media, the timeline and the out-point (at
// least 0.001 s) less the clip's own duration; 0 when the clip is longer than that.
template <typename Lane> void moveLaneClip(EditorState &state, const QUuid &id, double startTime)
{
    if (!allFinite(startTime))
        return;
    double limit = std::max({ state.duration(), state.timelineDuration(), state.trimEnd() });
    limit = limit <= kShortestMoveLimit ? kShortestMoveLimit : limit;
    editLaneClip<Lane>(state, id, [&](typename Lane::Item &clip) {
        // With a limit of 32 and a clip of 5 the latest start is 27, so a request for 40 gives 27.
        // The negative case is taken out first because std::clamp requires its lower bound not to
        // exceed its upper one.
        const double maxStart = limit - clip.duration;
        clip.startTime = maxStart < 0 ? 0 : std::clamp(startTime, 0.0, maxStart);
    });
}

} // namespace

bool EditorState::canSplitVideoOverlay(const QUuid &id, double time) const
{
    return canSplitLaneClip<OverlayLane>(*this, id, time);
}

bool EditorState::canSplitVoiceClip(const QUuid &id, double time) const
{
    return canSplitLaneClip<VoiceLane>(*this, id, time);
}

bool EditorState::splitVideoOverlay(const QUuid &id, double time)
{
    return splitLaneClip<OverlayLane>(*this, id, time);
}

bool EditorState::splitVoiceClip(const QUuid &id, double time)
{
    return splitLaneClip<VoiceLane>(*this, id, time);
}

void EditorState::reorderVideoOverlay(qsizetype from, qsizetype to)
{
    const std::optional<qsizetype> index = reorderedIndex(from, to, m_videoOverlays.size());
    if (!index)
        return;
    pushUndo();
    QList<model::VideoOverlayClip> overlays = m_videoOverlays;
    const model::VideoOverlayClip moved = overlays.takeAt(from);
    // Position in this list is the stacking order, so this changes which overlay lies over which;
    // start times and lane numbers stay as they are.
    overlays.insert(*index, moved);
    assignIfChanged(m_videoOverlays, overlays, [this](const auto &value) { setVideoOverlays(value); });
    selectVideoOverlay(moved.id);
}

void EditorState::deleteSelectedVideoOverlay()
{
    if (!m_selectedVideoOverlayID)
        return;
    const QUuid id = *m_selectedVideoOverlayID;
    pushUndo();
    QList<model::VideoOverlayClip> overlays = m_videoOverlays;
    overlays.removeIf([&id](const model::VideoOverlayClip &overlay) { return overlay.id == id; });
    // The lanes still in use, renumbered 0, 1, 2... in their order.
    QList<int> lanes;
    for (const model::VideoOverlayClip &overlay : overlays) {
        if (!lanes.contains(overlay.lane))
            lanes.append(overlay.lane);
    }
    // Sorted so that the lanes keep their relative order: 0, 2 and 5 become 0, 1 and 2. Overlays
    // that shared a lane still share it, because each looks up its old number in a list that no
    // longer changes.
    std::sort(lanes.begin(), lanes.end());
    for (model::VideoOverlayClip &overlay : overlays)
        overlay.lane = static_cast<int>(lanes.indexOf(overlay.lane));
    assignIfChanged(m_videoOverlays, overlays, [this](const auto &value) { setVideoOverlays(value); });
    setSelectedVideoOverlayID(std::nullopt);
}

void EditorState::deleteSelectedVoiceClip()
{
    if (!m_selectedClipID)
        return;
    const QUuid id = *m_selectedClipID;
    pushUndo();
    QList<model::AudioClip> clips = m_voiceClips;
    clips.removeIf([&id](const model::AudioClip &clip) { return clip.id == id; });
    assignIfChanged(m_voiceClips, clips, [this](const auto &value) { setVoiceClips(value); });
    setSelectedClipID(std::nullopt);
}

void EditorState::setVoiceClipMuted(const QUuid &id, bool muted)
{
    const qsizetype index = indexOfID(m_voiceClips, id);
    if (index < 0)
        return;
    pushUndo();
    QList<model::AudioClip> clips = m_voiceClips;
    // A reference into the copied list, so the state does not change until the setter runs. The
    // earlier volume is not remembered: a clip at 0.4 that is muted and unmuted comes back at 1.
    // Unmuting a clip that is still audible leaves its volume alone.
    float &volume = clips[index].volume;
    if (muted)
        volume = 0;
    else if (volume <= kSilentVolume)
        volume = 1;
    assignIfChanged(m_voiceClips, clips, [this](const auto &value) { setVoiceClips(value); });
    selectClip(id);
}

void EditorState::setVideoOverlayTiming(const QUuid &id, double startTime, double sourceStart, double duration)
{
    retimeLaneClip<OverlayLane>(*this, id, startTime, sourceStart, duration);
}

void EditorState::setVoiceClipTiming(const QUuid &id, double startTime, double sourceStart, double duration)
{
    retimeLaneClip<VoiceLane>(*this, id, startTime, sourceStart, duration);
}

void EditorState::setVideoOverlayDuration(const QUuid &id, double duration)
{
    setLaneClipDuration<OverlayLane>(*this, id, duration);
}

void EditorState::setVoiceClipDuration(const QUuid &id, double duration)
{
    setLaneClipDuration<VoiceLane>(*this, id, duration);
}

void EditorState::moveVideoOverlay(const QUuid &id, double startTime)
{
    moveLaneClip<OverlayLane>(*this, id, startTime);
}

void EditorState::moveVoiceClip(const QUuid &id, double startTime)
{
    moveLaneClip<VoiceLane>(*this, id, startTime);
}

void EditorState::addVoiceClip(const model::AudioClip &clip)
{
    if (!allFinite(clip.startTime, clip.sourceStart, clip.duration, static_cast<double>(clip.volume)))
        return;
    pushUndo();
    QList<model::AudioClip> clips = m_voiceClips;
    clips.append(clip);
    // The new clip is selected by its id, so the caller has to supply one that no other voice clip
    // has. Its duration is checked for being finite but not against the shortest clip.
    setVoiceClips(sortedByStart(clips));
    selectClip(clip.id);
    extendTrimEnd(clip.startTime + clip.duration);
}

void EditorState::extendTrimEnd(double time)
{
    // Only ever moves the out-point later, so callers can pass any clip's end without comparing
    // first.
    if (std::isfinite(time) && time > 0 && time > m_trimEnd)
        setTrimEnd(time);
}

void EditorState::updateVideoOverlay(const QUuid &id, const std::function<void(model::VideoOverlayClip &)> &change)
{
    const qsizetype index = indexOfID(m_videoOverlays, id);
    if (index < 0 || !change)
        return;
    // The change runs on a copy, so an edit that leaves a value that is not finite is dropped as a
    // whole and the state never holds part of it. An empty function is refused above because
    // calling it would throw.
    model::VideoOverlayClip edited = m_videoOverlays.at(index);
    change(edited);
    if (!finiteOverlay(edited))
        return;
    QList<model::VideoOverlayClip> overlays = m_videoOverlays;
    overlays[index] = std::move(edited);
    setVideoOverlays(overlays);
}

// --- Cut and mute regions --------------------------------------------------------------------

bool EditorState::isFillerWord(const QString &text)
{
    return fillerWords().contains(normalizedCaptionText(text));
}

// Collects the spans, joins those that lie close together, then adds a cut and a mute for each one
// not yet covered. The result counts joined spans, not words, so two fillers joined into one span
// count as 1.
int EditorState::muteFillerWords()
{
    QList<Span> spans;
    for (const model::CaptionSegment &segment : std::as_const(m_captions)) {
        // Without word timings a filler inside a sentence cannot be placed, so such a segment
        // counts only when its whole text is one filler word. Its own bounds are used, without
        // padding.
        if (segment.words.isEmpty()) {
            if (isFillerWord(segment.text))
                spans.append({ segment.start, segment.end });
            continue;
        }
        for (const model::CaptionWord &word : segment.words) {
            if (!isFillerWord(word.text))
                continue;
            // The padding is held within the segment so that it does not reach into a neighbouring
            // caption. A word timed outside its segment ends up with lo at or past hi and is
            // skipped.
            const double lo = std::max(word.start - kFillerPadding, segment.start);
            const double hi = std::min(word.end + kFillerPadding, segment.end);
            if (lo < hi)
                spans.append({ lo, hi });
        }
    }
    if (spans.isEmpty())
        return 0;
    // Joining compares each span with the last joined one only, so they have to come in order of
    // start.
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    QList<Span> joined;
    for (const Span &span : std::as_const(spans)) {
        if (!joined.isEmpty() && span.start <= joined.last().end + kFillerJoinGap)
            joined.last().end = std::max(joined.last().end, span.end);
        else
            joined.append(span);
    }

    QList<model::CutRegion> cuts = m_cutRegions;
    QList<model::MuteRegion> mutes = m_muteRegions;
    int added = 0;
    for (const Span &span : std::as_const(joined)) {
        // One covering region of either kind is enough to skip the span, so a span that is already
        // muted gets no cut either. Running the pass again over unchanged captions and regions
        // adds nothing.
        if (covers(cuts, span) || covers(mutes, span))
            continue;
        // Pushed just before the first addition, so the whole pass is a single undo step and a
        // pass that finds nothing new leaves none. The state's own lists are still unchanged at
        // this point.
        if (added == 0)
            pushUndo();
        cuts.append({ QUuid::createUuid(), span.start, span.end });
        mutes.append({ QUuid::createUuid(), span.start, span.end });
        ++added;
    }
    if (added == 0)
        return 0;
    setCutRegions(sortedRegions(cuts));
    setMuteRegions(sortedRegions(mutes));
    return added;
}

void EditorState::deleteSelectedMute()
{
    if (!m_selectedMuteID)
        return;
    const QUuid id = *m_selectedMuteID;
    pushUndo();
    QList<model::MuteRegion> mutes = m_muteRegions;
    mutes.removeIf([&id](const model::MuteRegion &mute) { return mute.id == id; });
    assignIfChanged(m_muteRegions, mutes, [this](const auto &value) { setMuteRegions(value); });
    setSelectedMuteID(std::nullopt);
}

void EditorState::deleteSelectedZoom()
{
    if (!m_selectedZoomID)
        return;
    const QUuid id = *m_selectedZoomID;
    pushUndo();
    // Set for every deleted zoom, whichever way it was made. It comes after pushUndo because it
    // belongs to the change that the undo step precedes.
    setAutomaticZoomsSuppressed(true);
    QList<ZoomRegion> zooms = m_zoomRegions;
    zooms.removeIf([&id](const ZoomRegion &zoom) { return zoom.id == id; });
    assignIfChanged(m_zoomRegions, zooms, [this](const auto &value) { setZoomRegions(value); });
    setSelectedZoomID(std::nullopt);
}

// --- Selection commands ----------------------------------------------------------------------

bool EditorState::deleteSelection()
{
    // One call deletes one thing, the first found in the order zoom, screen clip, voice clip,
    // mute, overlay.
    if (m_selectedZoomID) {
        deleteSelectedZoom();
        return true;
    }
    if (m_selectedScreenClipID)
        return deleteClip(*m_selectedScreenClipID);
    if (m_selectedClipID) {
        deleteSelectedVoiceClip();
        return true;
    }
    if (m_selectedMuteID) {
        deleteSelectedMute();
        return true;
    }
    if (m_selectedVideoOverlayID) {
        deleteSelectedVideoOverlay();
        return true;
    }
    return false;
}

bool EditorState::splitSelectionAtPlayhead(double time)
{
    // Unlike deleteSelection, a refusal moves on to the next selection. A voice clip that the time
    // misses leaves the overlay its turn, then the selected screen clip, and finally whichever
    // clip plays there. This relies on a refused split changing nothing.
    if (m_selectedClipID && splitVoiceClip(*m_selectedClipID, time))
        return true;
    if (m_selectedVideoOverlayID && splitVideoOverlay(*m_selectedVideoOverlayID, time))
        return true;
    if (m_selectedScreenClipID && splitClip(*m_selectedScreenClipID, time))
        return true;
    return splitClipAtPlayhead(time);
}

// --- Ripple delete -------------------------------------------------------------------------------

void EditorState::rippleDelete(double start, double end)
{
    // Both times are on the timeline as it was before the deletion. No undo step is pushed here,
    // so the caller pushes one before its own first change, as deleteClip does.
    if (!allFinite(start, end) || !(end - start > 0))
        return;
    const RippleSpan span { start, end };

    assignIfChanged(m_zoomRegions, rippleRanges(m_zoomRegions, span, &ZoomRegion::start, &ZoomRegion::end),
        [this](const auto &value) { setZoomRegions(value); });
    assignIfChanged(m_muteRegions,
        rippleRanges(m_muteRegions, span, &model::MuteRegion::start, &model::MuteRegion::end),
        [this](const auto &value) { setMuteRegions(value); });
    assignIfChanged(m_cutRegions, rippleRanges(m_cutRegions, span, &model::CutRegion::start, &model::CutRegion::end),
        [this](const auto &value) { setCutRegions(value); });

    QList<model::AudioClip> voiceClips;
    // One piece more than before, since a clip that spans the whole range becomes two. It is only
    // a capacity: overlapping clips that are each split still fit, as the list grows.
    voiceClips.reserve(m_voiceClips.size() + 1);
    for (const model::AudioClip &clip : std::as_const(m_voiceClips))
        rippleMedia(clip, span, voiceClips);
    assignIfChanged(m_voiceClips, voiceClips, [this](const auto &value) { setVoiceClips(value); });

    QList<model::VideoOverlayClip> overlays;
    overlays.reserve(m_videoOverlays.size() + 1);
    for (const model::VideoOverlayClip &overlay : std::as_const(m_videoOverlays)) {
        // Only video has a source position that must follow the cut. An image across the whole
        // range is shortened instead and stays one overlay.
        if (overlay.mediaKind == model::VideoOverlayClip::MediaKind::video)
            rippleMedia(overlay, span, overlays);
        else if (std::optional<model::VideoOverlayClip> moved = rippleStill(overlay, span))
            overlays.append(std::move(*moved));
    }
    assignIfChanged(m_videoOverlays, overlays, [this](const auto &value) { setVideoOverlays(value); });

    // Captions, and the word timings the filler-word pass reads.
    QList<model::CaptionSegment> captions
        = rippleRanges(m_captions, span, &model::CaptionSegment::start, &model::CaptionSegment::end);
    // Word times are timeline times like those of their segment, not offsets into it, so the same
    // span applies to both. Words wholly inside the removed range go even when their caption
    // stays.
    for (model::CaptionSegment &caption : captions)
        caption.words = rippleRanges(caption.words, span, &model::CaptionWord::start, &model::CaptionWord::end);
    assignIfChanged(m_captions, captions, [this](const auto &value) { setCaptions(value); });

    // Speed ramps and cursor looks act on the footage they were placed over.
    // A ramp the span shortened below the shortest ramp goes.
    QList<model::SpeedRamp> ramps;
    ramps.reserve(m_speedRamps.size());
    for (const model::SpeedRamp &ramp : std::as_const(m_speedRamps)) {
        if (span.holds(ramp.start, ramp.end))
            continue;
        const model::SpeedRamp moved { ramp.id, span.shift(ramp.start), span.shift(ramp.end), ramp.speed };
        // Moving both ends by the same length can change the difference in its last bits, and the
        // 1e-9 keeps that from counting as shortening. A ramp that was only moved is thus kept
        // even if it is under the minimum. With 10-14 removed, 12-15 becomes 10-11, shortened from
        // 3 to 1, and has to meet it.
        const bool shortened = moved.end - moved.start < ramp.end - ramp.start - 1e-9;
        if (!shortened || moved.end - moved.start >= kMinimumSpeedRampLength)
            ramps.append(moved);
    }
    assignIfChanged(m_speedRamps, ramps, [this](const auto &value) { setSpeedRamps(value); });
    assignIfChanged(m_cursorStyleOverrides,
        rippleRanges(
            m_cursorStyleOverrides, span, &model::CursorStyleOverride::startTime, &model::CursorStyleOverride::endTime),
        [this](const auto &value) { setCursorStyleOverrides(value); });

    const double trimStart = span.shift(m_trimStart);
    if (trimStart != m_trimStart)
        setTrimStart(trimStart);
    // A playhead inside the removed range falls to its start, where the footage that followed now
    // begins.
    const double currentTime = span.shift(m_currentTime);
    if (currentTime != m_currentTime)
        setCurrentTime(currentTime);
    const double duration = timelineDuration();
    if (duration != m_duration)
        setDuration(duration);
    // Comes after setDuration because it is limited by the new m_duration. With 10-14 removed, an
    // out-point at 30 moves to 26, or to 25 if the timeline now ends there.
    const double trimEnd = std::min(span.shift(m_trimEnd), m_duration);
    if (trimEnd != m_trimEnd)
        setTrimEnd(trimEnd);
}

} // namespace ombrix::editor
