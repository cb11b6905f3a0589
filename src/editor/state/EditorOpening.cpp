/*
 * Opens a take in the editor and swaps it for another one. loadTake applies the user's defaults,
 * then the metadata, then the take's saved side files, so the later and more specific source wins.
 * Slow reads are held back while this runs and are started from the event loop afterwards.
 * finishLoading fills in what depends on their results. reloadFromDisk saves the old take,
 * invalidates its pending results, resets the state and runs loadTake again.
 */
#include "editor/model/EditorSidecar.h"
#include "editor/state/BackgroundPreRender.h"
#include "editor/state/EditorBackground_p.h"
#include "editor/state/EditorDefaultsKeys.h"
#include "editor/state/EditorLog.h"

#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"
#include "library/LibraryFiles.h"
#include "library/RecordingLibrary.h"
#include "model/CursorIconSymbol.h"
#include "model/RawEnum.h"
#include "services/ToastCenter.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcEditor, "Ombrix.Editor")

using library::RecordingMeta;
using model::RecordingSourceKind;

namespace {

const QString &kShowCursorRingKey = EditorDefaultsKeys::kShowCursorRing;
const QString &kCursorRingKey = EditorDefaultsKeys::kCursorRing;
// These strings are the keys under which the choices are stored, so changing one makes a stored
// choice unreachable.
const QString kCursorVisualStyleKey = QStringLiteral("kovaDefaultCursorVisualStyle");
const QString kCursorClickAnimationStyleKey = QStringLiteral("kovaDefaultCursorClickAnimationStyle");
const QString kCursorIconSymbolKey = QStringLiteral("kovaDefaultCursorIconSymbol");
const QString &kChromeStyleKey = EditorDefaultsKeys::kChromeStyle;

// How an unreadable side file's kept copy is stamped: "sidecar.unreadable-20260101-120000.json".
const QString kUnreadableStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

// The initial values equal the layout of a display recording and serve when a take has no
// metadata.
struct CanvasLayout {
    double inset = 0.035;
    double cornerRadius = 10;
    bool showWindowChrome = false;
};

RecordingSourceKind sourceKindOf(const RecordingMeta &meta)
{
    // A missing source kind and a name that matches no kind both count as a display recording.
    return model::fromRawValue<RecordingSourceKind>(meta.sourceKind.value_or(QString()))
        .value_or(RecordingSourceKind::display);
}

CanvasLayout layoutFor(const RecordingMeta &meta)
{
    switch (sourceKindOf(meta)) {
    case RecordingSourceKind::display:
    case RecordingSourceKind::imported:
        return { 0.035, 10, false };
    case RecordingSourceKind::window: {
        // The larger corner radii apply to simulator windows alone; an absent flag counts as an
        // ordinary window.
        if (!meta.sourceIsSimulator.value_or(false))
            return { 0.06, 16, false };
        // The device is told by the window title, ignoring case: a title with "iPad" in it gives
        // 43, and another title or none gives 73.
        const bool tablet = meta.sourceTitle.value_or(QString()).contains(QLatin1String("ipad"), Qt::CaseInsensitive);
        return { 0.06, tablet ? 43.0 : 73.0, false };
    }
    case RecordingSourceKind::application:
        return { 0.05, 12, false };
    }
    return {};
}

model::CursorRingStyle ringNamed(const QString &name)
{
    if (name == QLatin1String("blue"))
        return model::CursorRingStyle::blue();
    if (name == QLatin1String("green"))
        return model::CursorRingStyle::green();
    if (name == QLatin1String("purple"))
        return model::CursorRingStyle::purple();
    if (name == QLatin1String("red"))
        return model::CursorRingStyle::red();
    if (name == QLatin1String("white"))
        return model::CursorRingStyle::white();
    // Amber is the answer for "amber" itself and for a name not listed above.
    return model::CursorRingStyle::amber();
}

// The take's own preferred name when the metadata has one, else the user default.
std::optional<QString> preferredOrDefault(
    const std::optional<QString> &preferred, const UserDefaults &defaults, const QString &key)
{
    if (preferred)
        return preferred;
    return defaults.string(key);
}

// Decides whether the editor may draw its own cursor. The explicit capture flag wins over the
// preferred style: a flag of true gives false whatever the style. Without a flag, "touch" gives
// true, while an unlisted or missing style gives false. A take without metadata gives true.
bool replaceableCursor(const std::optional<RecordingMeta> &meta)
{
    if (!meta)
        return true;
    if (meta->capturedSystemCursor)
        return !*meta->capturedSystemCursor;
    if (meta->preferredCursorVisualStyle) {
        static const QStringList drawn { QStringLiteral("pointer"), QStringLiteral("touch"),
            QStringLiteral("largePointer"), QStringLiteral("icon") };
        return drawn.contains(*meta->preferredCursorVisualStyle);
    }
    return false;
}

// A side file's bytes and what they decode to; `unreadable` when a file is there but
// does not read or decode, with the reason.
template <typename T> struct SideFile {
    std::optional<T> value;
    // Tells a damaged file from a missing one: both leave value empty, but only the damaged one
    // sets this and must be kept from being overwritten.
    bool unreadable = false;
    QString reason;
};

template <typename T, typename Decode> SideFile<T> readSideFile(const QString &path, Decode decode)
{
    SideFile<T> file;
    // A missing file is normal, for example in a take that was not edited yet, and returns neither
    // a value nor an error.
    if (!library::fs::itemExists(path))
        return file;
    QString error;
    const std::optional<QByteArray> data = files::readOwnFile(path, library::fs::kMaxSidecarBytes, &error);
    if (!data) {
        file.unreadable = true;
        file.reason = error;
        return file;
    }
    // Decoders report bad content by throwing. The error becomes a reason here, so a damaged side
    // file does not stop the take from opening.
    try {
        file.value = decode(*data);
    } catch (const std::exception &decodeError) {
        file.unreadable = true;
        file.reason = QString::fromUtf8(decodeError.what());
    }
    return file;
}

} // namespace

EditorState::EditorState(const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorURL,
    const std::optional<RecordingMeta> &meta, EditorServices services, QObject *parent)
    : EditorState(recordingID, videoURL, cursorURL, parent)
{
    // The services must be in place before loadTake, which already asks them for the defaults, the
    // media probe and the cinematic loader.
    m_services = std::move(services);
    loadTake(meta);
}

// Like defaults() and toasts() below, this prefers the service handed to the constructor and falls
// back to the shared one.
Clock &EditorState::clock() const
{
    return m_services.clock ? *m_services.clock : Clock::system();
}

UserDefaults &EditorState::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

app::ToastCenter &EditorState::toasts() const
{
    return m_services.toasts ? *m_services.toasts : app::ToastCenter::shared();
}

// Shared by the constructor and reloadFromDisk. It expects the video and cursor URLs to be set and
// the state to hold its initial values.
void EditorState::loadTake(const std::optional<RecordingMeta> &meta)
{
    // While this is set, background work is gathered in m_deferredBackgroundWork, so its results
    // cannot arrive in the middle of the steps below.
    m_defersBackgroundWork = true;
    const bool replaceable = replaceableCursor(meta);
    m_sourceCursorCanBeReplaced = replaceable;
    m_drawsSyntheticCursor = replaceable;

    // A missing cursor track outranks disabled click capture. Only an explicit false counts as
    // disabled; metadata without the flag goes on to computing.
    if (!m_cursorTrackURL)
        setAutoZoomStatus(AutoZoomStatus::noCursorTrack());
    else if (meta && meta->clickCaptureActive == std::optional<bool>(false))
        setAutoZoomStatus(AutoZoomStatus::clickCaptureDisabled());
    else
        setAutoZoomStatus(AutoZoomStatus::computing());

    applyEditorDefaults(meta);

    if (meta) {
        // Milliseconds to seconds, at least 0.1: 8250 gives 8.25. A trim end of exactly 0 means
        // not set and takes this length.
        setDuration(std::max(static_cast<double>(meta->durationMs) / 1000.0, 0.1));
        if (m_trimEnd == 0)
            setTrimEnd(m_duration);
        m_sourceKind = sourceKindOf(*meta);
        setWindowTitle(meta->sourceTitle.value_or(QString()));
        const CanvasLayout layout = layoutFor(*meta);
        setInset(layout.inset);
        setShowWindowChrome(layout.showWindowChrome);
        setCornerRadius(layout.cornerRadius);
        // The provisional clips are added before the measuring is requested, because the clamp
        // that follows a measurement works on the clips already in the lists.
        addDefaultMediaClips(m_duration, *meta);
        probeMediaDurations(m_duration, *meta);
    }
    if (m_cursorTrackURL)
        loadCursorTrackInBackground(*m_cursorTrackURL);
    detectCinematicVideo();
    // The final 0s leave the source end open. It is filled by the measured video length or,
    // failing that, by finishLoading from the take's duration.
    setClips({ model::Clip { QUuid::createUuid(), m_videoURL.fileName(), 0, 0, 0 } });
    // Read after the defaults and the metadata layout, so that the take's saved edits replace them
    // and not the other way round.
    readSideFiles();
    startAutosave();
    m_defersBackgroundWork = false;
    // The queued call runs from the event loop, after the constructor has returned, and Qt drops
    // it if the state is destroyed first.
    if (!m_deferredBackgroundWork.empty())
        QMetaObject::invokeMethod(this, &EditorState::startDeferredBackgroundWork, Qt::QueuedConnection);
}

void EditorState::startDeferredBackgroundWork()
{
    // The list is emptied before the first start runs, so work queued by a start goes into a fresh
    // list instead of changing the one being walked.
    std::vector<std::function<void()>> starts = std::exchange(m_deferredBackgroundWork, {});
    for (std::function<void()> &start : starts)
        start();
}

void EditorState::dropDeferredBackgroundWork()
{
    // Work not yet started is already in the pending count and has to be taken off before the list
    // is cleared: 5 pending with 3 unstarted leaves 2.
    m_backgroundLoadsPending -= int(m_deferredBackgroundWork.size());
    m_deferredBackgroundWork.clear();
}

void EditorState::applyEditorDefaults(const std::optional<RecordingMeta> &meta)
{
    const UserDefaults &d = defaults();
    // The ring is shown unless the user has stored false; a missing setting counts as true.
    setShowCursorRing(d.optionalBool(kShowCursorRingKey).value_or(true));
    setCursorRingStyle(ringNamed(d.string(kCursorRingKey).value_or(QStringLiteral("amber"))));

    // The take's preferred looks win over the user's defaults; a preferred name that
    // names nothing leaves the initial look without asking the defaults.
    const std::optional<QString> visual
        = preferredOrDefault(meta ? meta->preferredCursorVisualStyle : std::nullopt, d, kCursorVisualStyleKey);
    if (visual) {
        if (const auto style = model::fromRawValue<model::CursorVisualStyle>(*visual))
            setCursorVisualStyle(*style);
    }
    const std::optional<QString> click = preferredOrDefault(
        meta ? meta->preferredCursorClickAnimationStyle : std::nullopt, d, kCursorClickAnimationStyleKey);
    if (click) {
        if (const auto style = model::fromRawValue<model::CursorClickAnimationStyle>(*click))
            setCursorClickAnimationStyle(*style);
    }
    normalizeClickAnimationStyle();
    const std::optional<QString> icon
        = preferredOrDefault(meta ? meta->preferredCursorIconSymbol : std::nullopt, d, kCursorIconSymbolKey);
    // The sanitizer gets an empty string when neither the take nor the defaults name an icon, so
    // the setter always receives its result.
    setCursorIconSymbol(model::sanitizedCursorIconSymbol(icon.value_or(QString())));
    normalizeCursorVisualStyle();

    const QString chrome = d.string(kChromeStyleKey).value_or(QString());
    // Automatic stays in force when nothing is stored or the stored name is none of the three
    // below.
    model::MacWindowChromeStyle style = model::MacWindowChromeStyle::automatic;
    if (chrome == QLatin1String("light"))
        style = model::MacWindowChromeStyle::light;
    else if (chrome == QLatin1String("dark"))
        style = model::MacWindowChromeStyle::dark;
    else if (chrome == QLatin1String("translucent"))
        style = model::MacWindowChromeStyle::translucent;
    setChromeStyle(style);
}

// Returns the canvas to the layout loadTake would choose for the same metadata and clears the
// recording frame. Without metadata, the inset is 0.035 and the radius 10.
void EditorState::applyLayoutDefaults(const std::optional<RecordingMeta> &meta)
{
    setRecordingFrame(std::nullopt);
    const CanvasLayout layout = meta ? layoutFor(*meta) : CanvasLayout {};
    setInset(layout.inset);
    setCornerRadius(layout.cornerRadius);
    setShowWindowChrome(layout.showWindowChrome);
}

void EditorState::readSideFiles()
{
    const QString folder = takeFolderPath(m_videoURL);
    // The list holds paths of the take read before; left in place, they would go on being
    // protected from saves.
    m_unreadableFilesToKeep.clear();

    const QString sidecarPath = folder + QLatin1Char('/') + library::kSidecarFileName;
    const SideFile<library::ProjectSidecar> sidecar = readSideFile<library::ProjectSidecar>(
        sidecarPath, [](const QByteArray &data) { return library::decodeProjectSidecar(data); });
    // Three outcomes: a decoded file is applied, a damaged one is set aside, and a missing one
    // changes nothing. The captions file below is handled in the same way, independently of this
    // one.
    if (sidecar.value)
        applySidecar(*sidecar.value, folder);
    else if (sidecar.unreadable)
        keepUnreadableFile(sidecarPath, sidecar.reason);

    const QString captionsPath = folder + QLatin1Char('/') + library::kCaptionsFileName;
    const SideFile<QList<model::CaptionSegment>> captions = readSideFile<QList<model::CaptionSegment>>(
        captionsPath, [](const QByteArray &data) { return model::decodeCaptionsFile(data); });
    if (captions.value)
        setCaptions(*captions.value);
    else if (captions.unreadable)
        keepUnreadableFile(captionsPath, captions.reason);
    // A save rewrites "captions.json" once the captions differ from the file's.
    m_captionsOnDisk = captions.value.value_or(QList<model::CaptionSegment>());
}

// Protects a file that could not be read. Either it is moved aside, which frees its name for the
// next save, or it stays and its path is listed so that saves leave it alone. The user is told
// which of the two happened.
void EditorState::keepUnreadableFile(const QString &path, const QString &reason)
{
    const QString fileName = QFileInfo(path).fileName();
    QString error;
    if (const std::optional<QString> kept
        = library::fs::moveUnreadableFileAside(path, clock().wallNow(), kUnreadableStampFormat, &error)) {
        qCWarning(lcEditor).noquote()
            << QStringLiteral("%1 could not be read (%2); kept it as %3").arg(fileName, reason, *kept);
        toasts().post(app::ToastCenter::Level::warning, QStringLiteral("Couldn't read %1").arg(fileName),
            QStringLiteral("Ombrix kept the file as %1 and opened the take without it.").arg(*kept));
        return;
    }
    qCWarning(lcEditor).noquote() << QStringLiteral(
        "%1 could not be read (%2) nor moved aside (%3); it will not be overwritten")
                                         .arg(fileName, reason, error);
    toasts().post(app::ToastCenter::Level::warning, QStringLiteral("Couldn't read %1").arg(fileName),
        QStringLiteral("Ombrix opened the take without it and will not save over it."));
    // Only a file that could not be moved is listed; after a successful move, the name may be
    // written again.
    m_unreadableFilesToKeep.append(path);
}

void EditorState::detectCinematicVideo()
{
    // The loader is captured as a shared pointer, so it lives until the background job has run. A
    // null tracker means the video is not cinematic, and nothing changes.
    std::shared_ptr<const CinematicTrackerLoader> loader
        = m_services.cinematicLoader ? m_services.cinematicLoader : platformCinematicTrackerLoader();
    inBackground([loader, url = m_videoURL]() { return loader->load(url); },
        [this](std::shared_ptr<const CinematicTracker> tracker) {
            if (!tracker)
                return;
            // Kept as well as used, because the duration can still be 0 here when the take has no
            // metadata. finishLoading then applies the zooms from the stored tracker.
            m_cinematicTracker = tracker;
            setCinematic(true);
            if (m_duration > 0)
                applyCinematicAutoZoom(*tracker);
        });
}

void EditorState::finishLoading()
{
    // Only a single clip whose end is still exactly 0 is the untouched placeholder from loadTake.
    // Clips that were measured, restored or imported keep their ends.
    if (m_clips.size() == 1 && m_clips.first().sourceEnd == 0) {
        QList<model::Clip> clips = m_clips;
        clips.first().sourceEnd = m_duration;
        setClips(clips);
    }
    // Cinematic zooms come first. Whether automatic zooms are allowed is asked again for the
    // clicks, after the first step may have changed the state.
    if (m_cinematicTracker && automaticZoomsAllowed())
        applyCinematicAutoZoom(*m_cinematicTracker);
    if (automaticZoomsAllowed() && !m_annotations.isEmpty())
        applyAutoZoomFromClicks(m_annotations);
}

// --- Reload ------------------------------------------------------------------------------

void EditorState::resetForNewTake()
{
    // Every setting of the take to its initial value, as a freshly opened state has it.
#define OMBRIX_RESET_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                              \
    {                                                                                                                  \
        const Type value = initial;                                                                                    \
        setter(value);                                                                                                 \
    }
    // Expands to one block per setting and goes through the setter, so a setting added to the list
    // is reset without a change here. The typed local converts the initial value to the setting's
    // own type first.
    OMBRIX_TAKE_SETTINGS(OMBRIX_RESET_SETTING)
#undef OMBRIX_RESET_SETTING

    setRecordingFrameSelected(false);
    // The selected ids belong to items of the previous take, which are gone after the reset.
    setSelectedZoomID(std::nullopt);
    setSelectedSpeedRampID(std::nullopt);
    setSelectedVideoOverlayID(std::nullopt);
    setSelectedMuteID(std::nullopt);
    setSelectedClipID(std::nullopt);
    setSelectedScreenClipID(std::nullopt);
    setCurrentTime(0);
    setDuration(0);
    setCinematic(false);
    setSidecarApplied(false);
    setAutoZoomsApplied(false);
    setLastSavedAt(std::nullopt);
    m_requestedSeekTime = 0;
    m_sourceKind = RecordingSourceKind::display;
    // Left in place, the old tracker would let finishLoading apply the previous video's zooms to a
    // new take that has none of its own.
    m_cinematicTracker.reset();
    m_cursorTrack.reset();
    m_captionsOnDisk.clear();
}

// Reuses this state object for another take. The order matters: save the old edits, stop what
// still works on them, invalidate late results, reset, and only then set the new URLs.
void EditorState::reloadFromDisk(
    const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorURL, const RecordingMeta &meta)
{
    // The previous take's last edits reach its own files before anything is reset.
    flushPendingSave();
    // Stopped after the flush and before the reset, so the initial values set below are not saved
    // as edits of the old take. loadTake starts it again.
    stopAutosave();
    if (m_preRenderTask) {
        m_preRenderTask->cancel();
        m_preRenderTask.reset();
    }
    // Results still on their way belong to the previous take, and so do reads not
    // started yet.
    dropDeferredBackgroundWork();
    // importMedia compares this number after its waits, so an import begun in the previous take
    // adds nothing to the new one.
    ++m_takeGeneration;
    ++m_cursorTrackLoadGeneration;
    // Undo steps of the previous take would bring its clips and settings into the new one.
    m_history.clear();
    resetForNewTake();

    m_recordingID = recordingID;
    setVideoURL(videoURL);
    // loadTake reads both URLs from the members, so they have to be set before it is called.
    m_cursorTrackURL = cursorURL;
    loadTake(meta);
}

} // namespace ombrix::editor
