/*
 * Shows the edited recording and lets it be adjusted in place. A change of state, time or player
 * picture leads to a frame request, which bundles cached export inputs, the time, the camera and
 * the source pictures for the composer. The result returns through showComposed and is kept for
 * paintEvent. Child widgets for overlays, focus picker and face camera are placed from the same
 * time and scale, so they follow the picture. Geometry is kept in reference units and multiplied
 * by m_scale for the screen. The surrounding column chooses that scale, centres the canvas and
 * floats the zoom menu and action chip over it.
 */
#include "editor/screen/PreviewCanvas.h"

#include "capture/ui/WebcamLivePreview.h"
#include "capture/WebcamRecorder.h"
#include "editor/canvas/DraggablePIP.h"
#include "editor/model/ZoomRegion.h"
#include "editor/preview/FFmpegPreviewPlayer.h"
#include "editor/preview/PreviewOverlayPictures.h"
#include "editor/screen/CanvasActions.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/PreviewComposer.h"
#include "editor/screen/PreviewFaceTakeFrame.h"
#include "editor/screen/PreviewHandle.h"
#include "editor/screen/VoicePolish.h"
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"
#include "render/compose/FrameCompositor.h"
#include "render/compose/FrameGeometry.h"
#include "render/ExportPresets.h"
#include "render/ExportTimeMap.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/ManualFocusPicker.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ombrix::editor {

using app::KovaTheme::Color;

namespace {

QColor themeColor(Color color)
{
    return app::KovaTheme::color(color);
}

// A popup that reports when it closes, however it closes.
class Popover final : public QFrame {
public:
    Popover(QWidget *parent, std::function<void()> closed)
        : QFrame(parent, Qt::Popup)
        , m_closed(std::move(closed))
    {
        // Closing also deletes the popup, so holders keep it in a QPointer, which turns null by
        // itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
        setPalette(app::KovaTheme::widgetPalette(app::KovaTheme::currentAppearance()));
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(14);
    }
    // Covers a popup deleted directly, without a hide event of its own class. After a normal close
    // m_closed is already empty and nothing is reported twice.
    ~Popover() override
    {
        if (m_closed)
            m_closed();
    }

protected:
    void hideEvent(QHideEvent *event) override
    {
        QFrame::hideEvent(event);
        // The member is emptied before the call, so the callback runs once even if it leads back
        // into closing or deleting this popup.
        if (auto closed = std::exchange(m_closed, {}))
            closed();
        // A popup can be hidden without close(), for instance by hide(); closing it here makes
        // WA_DeleteOnClose apply in that case too.
        close();
    }

private:
    std::function<void()> m_closed;
};

// Opens `popup` under the top edge of `anchor`, centred on it.
void placeUnder(QWidget *popup, QWidget *anchor, bool atTopEdge)
{
    // The size must be settled first because the centring uses it. For an anchor 800 wide and a
    // popup 352 wide, the centre is 399 and the left edge lands at 399 - 176 = 223. The position
    // is in global coordinates since a popup is a window.
    popup->adjustSize();
    const QRect box = anchor->rect();
    const QPoint global
        = anchor->mapToGlobal(QPoint(box.center().x() - popup->width() / 2, atTopEdge ? 8 : box.bottom() + 4));
    popup->move(global);
    popup->show();
}

// The preview-zoom menu's label: "100%" on a black capsule.
class ZoomMenuButton final : public QToolButton {
public:
    explicit ZoomMenuButton(QWidget *parent)
        : QToolButton(parent)
    {
        setObjectName(QStringLiteral("previewZoomMenu"));
        setPopupMode(QToolButton::InstantPopup);
        setToolTip(QStringLiteral("Preview zoom — viewing only, doesn't affect export"));
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        setFont(font);
    }
    QSize sizeHint() const override
    {
        // The hint depends on the current text, so a new label takes effect on the button's size
        // only after adjustSize. The extra 20 and 10 leave 10 at each side and 5 above and below
        // the centred text.
        const int w = fontMetrics().horizontalAdvance(text());
        return { w + 20, fontMetrics().height() + 10 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.45 * 255)));
        // A radius of half the height turns both ends into semicircles.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(QColor(255, 255, 255, int(0.85 * 255)));
        p.setFont(font());
        p.drawText(box, Qt::AlignCenter, text());
    }
};

// The floating action chip: a symbol (or a spinner while busy) and a title on the
// tinted chip surface.
class PolishChip final : public QAbstractButton {
public:
    explicit PolishChip(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("previewPolishChip"));
        setText(QStringLiteral("Enhance"));
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        m_spinner = new app::BusySpinner(10, this);
        m_spinner->hide();
    }
    // The flags are stored before the spinner is coloured, because foreground() reads m_active. A
    // busy chip is disabled as well, so clicks don't toggle the popover while the work runs.
    void setState(bool busy, bool active, bool disabled)
    {
        m_busy = busy;
        m_active = active;
        m_disabled = disabled;
        setEnabled(!busy && !disabled);
        m_spinner->setVisible(busy);
        m_spinner->setColor(foreground());
        update();
    }
    bool isBusy() const { return m_busy; }
    bool isActive() const { return m_active; }
    QSize sizeHint() const override
    {
        // The sum follows the painted layout: margin 9, symbol 12, gap 5, text, margin 9. A text
        // 45 wide gives 80. Changing one of these numbers means changing paintEvent and
        // resizeEvent with it.
        return { 9 + 12 + 5 + fontMetrics().horizontalAdvance(text()) + 9, std::max(12, fontMetrics().height()) + 10 };
    }

protected:
    QColor foreground() const { return themeColor(m_active ? Color::orange : Color::textSecondary); }
    // The spinner is 10 wide and takes the place of the 12 wide symbol, so it starts 1 further in,
    // at 10, and is centred vertically.
    void resizeEvent(QResizeEvent *) override { m_spinner->move(9 + 1, (height() - 10) / 2); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(m_disabled || m_busy ? 0.45 : 1.0);
        paintTintedCardSurface(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_active, std::nullopt, 7);
        const QColor fg = foreground();
        // While busy the symbol's place stays empty for the spinner, a child widget that paints
        // itself; the text doesn't shift between the two states.
        if (!m_busy) {
            const QPixmap symbol = app::SymbolImage::pixmap(
                QStringLiteral("waveform.circle.fill"), QSize(12, 12), fg, devicePixelRatioF());
            p.drawPixmap(QPointF(9, (height() - 12) / 2.0), symbol);
        }
        p.setPen(fg);
        p.setFont(font());
        p.drawText(QRectF(9 + 12 + 5, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    app::BusySpinner *m_spinner = nullptr;
    bool m_busy = false;
    bool m_active = false;
    bool m_disabled = false;
};

// The floating action bar's glass surface.
class ActionBar final : public QWidget {
public:
    explicit ActionBar(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("previewActionBar"));
        auto *layout = new QHBoxLayout(this);
        // The first part of each margin is the shadow room that paintEvent leaves outside the
        // glass; the extra 4 is padding between the glass edge and the buttons.
        layout->setContentsMargins(kShadow + 4, kShadow + 4, kShadow + 4, kShadowBelow + 4);
        layout->setSpacing(6);
    }
    // Room for the glass surface's shadow (blur 16, dropped 8) on every side.
    static constexpr int kShadow = 8;
    static constexpr int kShadowBelow = 16;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF bar = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadowBelow);
        m_surface.paint(p, *this, bar, { 12, 0.5, true });
    }

private:
    GlassSurfacePicture m_surface;
};

// True only if the selected zoom still exists in the list and has a fixed focus. `found` is also
// filled for a selected region that follows the cursor, where the answer is false, and stays
// untouched when no region matches, so callers use it only after true.
bool isFixedFocusZoomSelected(const EditorState &state, ZoomRegion *found = nullptr)
{
    if (!state.selectedZoomID())
        return false;
    for (const ZoomRegion &region : state.zoomRegions()) {
        if (region.id == *state.selectedZoomID()) {
            if (found)
                *found = region;
            return !region.followCursor;
        }
    }
    return false;
}

} // namespace

// --- PreviewCanvas ---------------------------------------------------------------------------

PreviewCanvas::PreviewCanvas(
    EditorScreenState &screen, PlayerFactory players, PreviewCoordinator::Options options, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_state(screen.state())
{
    setObjectName(QStringLiteral("previewCanvas"));
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
    // Without a factory the canvas plays through FFmpeg; a factory lets the caller supply another
    // player behind the same interface.
    m_player = players ? players() : std::make_unique<FFmpegPreviewPlayer>();
    // Defaults fill only what the caller left unset, and must do so before the options are moved
    // into the coordinator.
    if (!options.clock)
        options.clock = &screen.clock();
    // What the exports include, the preview plays: the voiceover panel's unsaved audio.
    if (!options.voiceoverAudio)
        options.voiceoverAudio = [&screen]() -> std::optional<QString> {
            const std::optional<QUrl> audio = screen.voiceoverAudio();
            return audio ? std::optional<QString>(audio->toLocalFile()) : std::nullopt;
        };
    // The coordinator is given the player by reference, so m_player has to exist before this line.
    m_coordinator = std::make_unique<PreviewCoordinator>(m_state, *m_player, std::move(options));
    connect(&screen, &EditorScreenState::voiceoverAudioChanged, m_coordinator.get(),
        &PreviewCoordinator::voiceoverAudioChanged);
    m_composer = std::make_unique<PreviewComposer>();
    connect(m_composer.get(), &PreviewComposer::composed, this, &PreviewCanvas::showComposed);

    m_overlayPictures = std::make_unique<PreviewOverlayPictures>();
    connect(m_overlayPictures.get(), &PreviewOverlayPictures::picturesChanged, this, &PreviewCanvas::requestFrame);

    m_focusPicker = new app::ManualFocusPicker(this);
    m_focusPicker->setObjectName(QStringLiteral("previewFocusPicker"));
    m_focusPicker->hide();
    // The filter lets the canvas see the picker's press and release, which bracket a drag for
    // undo; the focus itself arrives through focusRequested.
    m_focusPicker->installEventFilter(this);
    connect(m_focusPicker, &app::ManualFocusPicker::focusRequested, this, [this](QPointF point) {
        if (m_pickerZoom)
            setZoomFocus(m_state, *m_pickerZoom, point);
    });

    // Every change of what the export reads composes a new picture.
    connect(&m_state, &EditorState::watchedSettingChanged, this, &PreviewCanvas::inputsChanged);
    connect(&m_state, &EditorState::videoSizeChanged, this, &PreviewCanvas::inputsChanged);
    connect(&m_state, &EditorState::videoURLChanged, this, &PreviewCanvas::inputsChanged);
    // The error card is drawn by paintEvent and isn't part of the composed picture, so a repaint
    // is enough.
    connect(&m_state, &EditorState::loadErrorChanged, this, [this] { update(); });
    connect(&m_state, &EditorState::currentTimeChanged, this, &PreviewCanvas::requestFrame);
    connect(&m_state, &EditorState::isPlayingChanged, this, &PreviewCanvas::requestFrame);
    // Selecting a zoom only shows, moves or hides the focus picker; the composed picture stays as
    // it is.
    connect(&m_state, &EditorState::selectedZoomIDChanged, this, &PreviewCanvas::updateLayers);
    connect(&m_state, &EditorState::isRecordingFrameSelectedChanged, this, [this] { update(); });
    connect(&m_state, &EditorState::selectedVideoOverlayIDChanged, this, &PreviewCanvas::updateOverlayViews);
    connect(&m_state, &EditorState::videoOverlaysChanged, this, &PreviewCanvas::updateOverlayViews);
    connect(&m_screen, &EditorScreenState::liveEditorDisplayTimeChanged, this, &PreviewCanvas::requestFrame);
    connect(&m_screen, &EditorScreenState::showingRecordingLayoutAdjusterChanged, this,
        &PreviewCanvas::updateLayoutPopover);
    connect(&m_screen, &EditorScreenState::takeChanged, this, &PreviewCanvas::inputsChanged);
    // The one source that passes true: a new picture from the player may be composed without
    // waiting for the pacing interval.
    connect(m_player.get(), &PreviewPlayer::frameReady, this, [this] { requestFrameFor(true); });
    connect(m_coordinator.get(), &PreviewCoordinator::pictureHiddenChanged, this, &PreviewCanvas::requestFrame);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &PreviewCanvas::inputsChanged);

    // Started after the connections are made, so signals raised while starting already reach the
    // canvas. The handle is published only once the coordinator runs.
    m_coordinator->start();
    m_screen.storePreviewCoordinator(makePreviewHandle(*m_coordinator));
    updateLayers();
}

PreviewCanvas::~PreviewCanvas()
{
    // Closing the popover commits and hides the adjuster, which calls back here: by then
    // it is no longer this canvas's popover.
    QWidget *popover = m_layoutPopover.data();
    m_layoutPopover = nullptr;
    delete popover;
    // Deleted here rather than by QWidget's child cleanup, which runs after this class's members
    // are gone; the views hold callbacks that capture this canvas.
    for (auto &[id, view] : m_overlayViews)
        delete view.data();
    m_overlayViews.clear();
    // The screen gives up its handle before the coordinator is torn down, so it can't reach one
    // that is going away.
    m_screen.storePreviewCoordinator(nullptr);
    m_coordinator->tearDown();
    // Released while the other members still exist, instead of in the order of member destruction.
    m_composer.reset();
}

void PreviewCanvas::setScale(double scale)
{
    // Layout passes often repeat the same scale; returning early spares them a composed frame.
    if (scale == m_scale)
        return;
    m_scale = scale;
    updateLayers();
    requestFrame();
}

QSizeF PreviewCanvas::referenceSize() const
{
    return referenceCanvasSize(m_state.exportAspect());
}

bool PreviewCanvas::isNone() const
{
    return m_state.background() == model::BackgroundStyle::none;
}

QRectF PreviewCanvas::recordingRect() const
{
    return editor::recordingRect(CanvasLayoutInputs::of(m_state), referenceSize());
}

double PreviewCanvas::currentCanvasTime() const
{
    // The player's time counts only during playback, and a live display time set by the editor
    // takes precedence even then. Without a player the time stays empty, and canvasTime has the
    // screen's display time to work with.
    const bool usePlayerTime = m_state.isPlaying() && !m_screen.liveEditorDisplayTime();
    std::optional<double> playerTime;
    if (m_coordinator->hasPlayer())
        playerTime = m_coordinator->playerTime();
    return canvasTime(usePlayerTime, playerTime, const_cast<EditorScreenState &>(m_screen).displayTime());
}

std::shared_ptr<const exporting::SnapshotInputs> PreviewCanvas::snapshotInputs()
{
    // Reading the inputs is put off until a frame needs them after inputsChanged, and the result
    // serves all frames until the next change. Requests share the constant object, so one already
    // under way keeps its inputs when the cache is dropped.
    if (!m_inputs) {
        m_inputs = std::make_shared<const exporting::SnapshotInputs>(
            exporting::readSnapshotInputs(m_state, std::nullopt, app::KovaTheme::currentAppearance()));
        const QList<model::VideoOverlayClip> &overlays = m_inputs->snapshot.videoOverlays;
        // The overlay pictures are refreshed together with the cache, so they work from the same
        // snapshot as the requests built on it.
        m_overlayPictures->setOverlays(std::vector<model::VideoOverlayClip>(overlays.begin(), overlays.end()));
        // A face-framed camera eases its crop frame by frame: the frames of a web export.
        m_overlayPictures->setExportTimeline(
            { render::ExportTimeMap(m_inputs->snapshot), exporting::preset(model::ExportKind::web1080).fps });
    }
    return m_inputs;
}

// The cache must be dropped before the frame is requested, or the request would be built from the
// old settings. During playback the request may be held back, and the inputs are then read again
// when the next one is sent.
void PreviewCanvas::inputsChanged()
{
    m_inputs.reset();
    updateLayers();
    requestFrame();
}

// One picture's request: the canvas (the recording's own rectangle without a
// background), the device pixels it covers, the time, the live camera, the recording's
// picture and the overlays' pictures with the live frames of their gestures.
PreviewFrameRequest PreviewCanvas::frameRequest()
{
    // Read once and used for camera, source and overlays alike, so that all parts of one picture
    // belong to the same moment even while the player runs on.
    const double t = currentCanvasTime();
    PreviewFrameRequest request;
    request.inputs = snapshotInputs();
    request.canvas = isNone() ? recordingRect().size() : referenceSize();
    const double pixels = m_scale * devicePixelRatioF();
    // A canvas 1920 wide at scale 0.5 on a screen with ratio 2 gives 1920 × 1 = 1920 pixels. The
    // lower bound of 1 keeps the size valid while the widget is still tiny or has no scale.
    request.pixels = QSize(std::max(1, int(std::lround(request.canvas.width() * pixels))),
        std::max(1, int(std::lround(request.canvas.height() * pixels))));
    request.t = t;
    request.camera = m_state.zoomCamera(t);
    // With no player, or while the coordinator hides the picture, the request carries no source at
    // all.
    if (m_coordinator->hasPlayer() && !m_coordinator->isPictureHidden())
        request.source = m_player->picture(t);
    if (!request.inputs->snapshot.videoOverlays.isEmpty()) {
        OverlayOverrides overrides;
        for (const auto &[id, view] : m_overlayViews) {
            // A view may have been deleted elsewhere, and one without a live override returns
            // nothing; both are skipped, so the clip's stored placement applies.
            if (view) {
                if (std::optional<OverlayOverride> override = view->composeOverride())
                    overrides.push_back(*override);
            }
        }
        // The size is set before the frames are asked for, so they are made for the pixels of this
        // request.
        m_overlayPictures->setCanvasSize(request.pixels);
        request.overlays = std::make_shared<const render::OverlayFrames>(
            m_overlayPictures->frames(t, m_state.isPlaying() && !m_screen.liveEditorDisplayTime(), overrides));
    }
    return request;
}

// Used for changes other than a new player picture; during playback such requests are subject to
// the pacing interval.
void PreviewCanvas::requestFrame()
{
    requestFrameFor(false);
}

void PreviewCanvas::requestFrameFor(bool newPicture)
{
    // Composing more often than the recording changes takes the processor from its
    // decoding (on two cores a 1080p take then drops frames); a frame's time of the
    // clock publish, a little less, lets the clock alone drive pictures in a gap.
    constexpr qint64 kPacedIntervalMs = 1000 / 30 - 4;
    // Pacing applies to plain playback only. When paused, or while the editor sets a live time,
    // each request is sent at once so that edits show without delay.
    const bool paced = m_state.isPlaying() && !m_screen.liveEditorDisplayTime();
    // Integer division makes the interval 33 - 4 = 29 ms. A clock tick 20 ms after the last
    // request only moves the layers, while one after 33 ms goes on to compose.
    if (paced && !newPicture && m_lastFrameRequest.isValid() && m_lastFrameRequest.elapsed() < kPacedIntervalMs) {
        updateLayers();
        return;
    }
    // Requests made while one is being composed collapse into a single flag instead of queueing.
    // The follow-up is built later from the state of that moment, so no outdated time is composed.
    if (paced && isComposing()) {
        m_frameWaiting = true;
        updateLayers();
        return;
    }
    sendFrameRequest();
}

void PreviewCanvas::sendFrameRequest()
{
    // The new request reads the current state and so covers whatever was waiting.
    m_frameWaiting = false;
    m_lastFrameRequest.start();
    m_requested = m_composer->request(frameRequest());
    // The editing layers follow the camera at once.
    updateLayers();
}

// Builds the same request as the normal path but hands the picture straight to the caller; the
// frame numbers and the picture on screen are left alone.
QImage PreviewCanvas::composeNow()
{
    return PreviewComposer::composeNow(frameRequest());
}

void PreviewCanvas::showComposed(std::uint64_t number, const QImage &picture)
{
    // Pictures may only advance: once number 7 is shown, a late number 6 is dropped.
    if (number <= m_shown)
        return;
    m_shown = number;
    m_picture = picture;
    // The picture was composed in device pixels; with the ratio set, Qt draws it at its logical
    // size, 1920 pixels as 960 at ratio 2.
    m_picture.setDevicePixelRatio(devicePixelRatioF());
    // With a background the picture covers the whole canvas: what lies under it need
    // not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, !isNone() && m_picture.format() == QImage::Format_RGB32);
    update();
    Q_EMIT pictureShown();
    // Sent only after m_shown has advanced, and only if nothing newer is still being composed.
    if (m_frameWaiting && !isComposing())
        sendFrameRequest();
}

QList<DraggablePIP *> PreviewCanvas::overlayViews() const
{
    QList<DraggablePIP *> views;
    for (const auto &[id, view] : m_overlayViews) {
        if (view)
            views.append(view);
    }
    return views;
}

void PreviewCanvas::setLayoutPanelFactory(PanelFactory factory)
{
    // Read when a popover is opened, so one already open keeps the panel it has.
    m_layoutPanelFactory = std::move(factory);
}

std::optional<QUuid> PreviewCanvas::focusPickerZoom() const
{
    return m_pickerZoom;
}

// Places everything that lies over the picture: focus picker, overlay views and face camera. It
// runs for each frame request, also for those held back by pacing, so handles keep moving with the
// camera between composed pictures.
void PreviewCanvas::updateLayers()
{
    const double t = currentCanvasTime();
    const QRectF recording = recordingRect();
    const CameraTransform camera = cameraTransform(recording.size(), m_state.zoomCamera(t), m_state.cropRect());
    const QRectF visible = visiblePaneRect(recording, camera);

    // The focus picker lies over the picture inside the pane (below the chrome bar).
    ZoomRegion region;
    const bool picker = isFixedFocusZoomSelected(m_state, &region);
    // Kept in step with the picker's visibility: focusRequested writes to this zoom, and an empty
    // id makes it do nothing.
    m_pickerZoom = picker ? std::optional<QUuid>(region.id) : std::nullopt;
    if (picker) {
        const double bar = isNone() ? 0 : render::chromeBarHeight(m_state.showWindowChrome(), referenceSize().height());
        // The bar grows with the camera: a bar 28 high at camera scale 2 pushes the picker's top
        // down by 56 reference units. Without a background there is no bar to skip.
        const QRectF content = visible.adjusted(0, bar * camera.scale, 0, 0);
        m_focusPicker->setGeometry(QRectF(content.topLeft() * m_scale, content.size() * m_scale).toAlignedRect());
        m_focusPicker->setFocusPoint(cropRelativeFocus(QPointF(region.focusX, region.focusY), m_state.cropRect()));
        m_focusPicker->show();
        m_focusPicker->raise();
    } else {
        m_focusPicker->hide();
    }

    updateOverlayViews();

    // The face camera while a face take records: 220 × 165 centred at (W − 130, H − 105),
    // outlined in the recording red with the "REC" badge, over its shadow.
    m_faceCameraBox.reset();
    if (m_screen.hasFaceRecorder()) {
        capture::WebcamRecorder &recorder = m_screen.faceRecorder();
        // The two widgets are made on the first pass with a recorder and kept for later takes.
        // Connecting inside this branch keeps repeated passes from adding the same connection
        // again.
        if (!m_faceCamera) {
            m_faceCamera = new capture::WebcamLivePreview(this);
            m_faceCamera->setObjectName(QStringLiteral("previewFaceCamera"));
            m_faceCamera->setMirrored(true);
            m_faceTakeFrame = new PreviewFaceTakeFrame(this);
            connect(&recorder, &capture::WebcamRecorder::isRunningChanged, this, &PreviewCanvas::updateLayers);
        }
        const bool running = recorder.isRunning();
        if (running) {
            const QSizeF canvas = referenceSize();
            // On a canvas 1920 wide the left edge is 1920 - 130 - 110 = 1680 and the right edge
            // 1900, 20 from the side. The box is tied to the canvas, not the recording, so the
            // zoom camera doesn't move it.
            const QRectF box(canvas.width() - 130 - PreviewFaceTakeFrame::kWidth / 2,
                canvas.height() - 105 - PreviewFaceTakeFrame::kHeight / 2, PreviewFaceTakeFrame::kWidth,
                PreviewFaceTakeFrame::kHeight);
            m_faceCameraBox = box;
            const QRect shown = QRectF(box.topLeft() * m_scale, box.size() * m_scale).toAlignedRect();
            m_faceCamera->setGeometry(shown);
            QPainterPath shape;
            // The shape is in the widget's own coordinates and so starts at zero, with size and
            // corner already scaled to the screen.
            shape.addRoundedRect(QRectF(QPointF(0, 0), box.size() * m_scale), PreviewFaceTakeFrame::kCorner * m_scale,
                PreviewFaceTakeFrame::kCorner * m_scale);
            m_faceCamera->setShape(shape);
            m_faceCamera->setSession(recorder.session());
            // Raised after the overlays, and before its frame, so that the outline and badge end
            // up over the camera's picture.
            m_faceCamera->raise();
            m_faceTakeFrame->setGeometry(shown);
            m_faceTakeFrame->setScale(m_scale);
            m_faceTakeFrame->raise();
        }
        m_faceCamera->setVisible(running);
        m_faceTakeFrame->setVisible(running);
    }
    update();
}

// One overlay view per visible overlay, kept by id while it stays visible, raised in
// drawing order. Their frame of reference is the canvas, or the recording's own
// rectangle without a background.
void PreviewCanvas::updateOverlayViews()
{
    const double t = currentCanvasTime();
    const bool none = isNone();
    const QRectF recording = recordingRect();
    const QSizeF canvas = none ? recording.size() : referenceSize();
    QTransform toCanvas;
    if (none)
        toCanvas.translate(recording.x() * m_scale, recording.y() * m_scale);
    // The scale is added last but applies to a point first, which is why the offset above is
    // already in screen units. With a recording at x = 100 and scale 0.5, a point at 40 lands at
    // 40 × 0.5 + 50 = 70.
    toCanvas.scale(m_scale, m_scale);
    const bool playing = m_state.isPlaying() && !m_screen.liveEditorDisplayTime();
    QList<QPair<QUuid, QPointer<DraggablePIP>>> kept;
    for (const model::VideoOverlayClip &clip : visibleVideoOverlays(m_state.videoOverlays(), t)) {
        QPointer<DraggablePIP> view;
        // Reusing the view keeps a gesture in progress alive across updates. Emptying the old
        // entry marks it as taken, so that the sweep after the loop deletes only views whose clips
        // are no longer visible.
        for (auto &[id, existing] : m_overlayViews) {
            if (id == clip.id && existing) {
                view = existing;
                existing = nullptr;
                break;
            }
        }
        if (!view) {
            auto *made = new DraggablePIP(this);
            const QUuid id = clip.id;
            // The callbacks outlive this pass, so they hold the id by value; `clip` refers to an
            // element that is gone once the loop ends.
            made->onSelect = [this, id] { m_state.selectVideoOverlay(id); };
            made->onBeginEdit = [this] { m_state.pushUndo(); };
            made->onUpdate = [this, id](const DraggablePIP::Edit &edit) { m_state.updateVideoOverlay(id, edit); };
            // A gesture's live placement isn't written to the state; the next frame request
            // collects it through composeOverride.
            made->onOverrideChanged = [this] { requestFrame(); };
            view = made;
        }
        const double cameraScale
            = clip.mediaKind == model::VideoOverlayClip::MediaKind::video ? m_state.faceCamScale(t) : 1.0;
        view->setCanvasTransform(toCanvas);
        view->setInput(clip, canvas, t, playing, m_state.selectedVideoOverlayID() == clip.id, cameraScale);
        view->show();
        // Raising each view in list order stacks later overlays over earlier ones, whether new or
        // reused.
        view->raise();
        kept.append({ clip.id, view });
    }
    // Entries moved into `kept` are null here, and deleting null does nothing.
    for (auto &[id, view] : m_overlayViews)
        delete view.data();
    m_overlayViews = kept;
    // The focus picker stays above the overlays.
    if (m_focusPicker->isVisible())
        m_focusPicker->raise();
}

// The check mark is read once, while building, so a fresh menu is needed for each opening. The
// parent owns the menu unless it is deleted earlier.
QMenu *PreviewCanvas::makeLayoutMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("previewLayoutMenu"));
    menu->addAction(QStringLiteral("Adjust Border Radius, Inset & Top Crop…"), this,
        [this] { beginRecordingLayoutAdjust(m_screen); });
    menu->addSeparator();
    QAction *chrome
        = menu->addAction(QStringLiteral("Show window chrome"), this, [this] { toggleWindowChrome(m_state); });
    chrome->setCheckable(true);
    chrome->setChecked(m_state.showWindowChrome());
    menu->addSeparator();
    menu->addAction(QStringLiteral("Reset Layout to Default"), this, [this] { resetRecordingLayout(m_screen); });
    return menu;
}

void PreviewCanvas::updateLayoutPopover()
{
    const bool wanted = m_screen.showingRecordingLayoutAdjuster();
    if (!wanted) {
        if (QWidget *popover = m_layoutPopover.data()) {
            // Let go before closing, because the close callback clears the flag and may bring
            // control back here; with the pointer empty, the second pass has nothing to close.
            m_layoutPopover = nullptr;
            popover->close();
        }
        return;
    }
    if (m_layoutPopover)
        return;
    // Closing it however (Done, a click outside, Escape) commits at most one undo step.
    auto *popover = new Popover(this, [screen = QPointer<EditorScreenState>(&m_screen)] {
        // The popover may be destroyed after the screen, so the callback checks a guarded pointer
        // rather than using the canvas's reference.
        if (!screen)
            return;
        // When the user closes the popover the flag is still set. Clearing it first brings the
        // screen in line with what is shown, then the undo step is committed.
        screen->setShowingRecordingLayoutAdjuster(false);
        commitRecordingLayoutUndo(*screen);
    });
    popover->setObjectName(QStringLiteral("previewLayoutPopover"));
    // The panel gets 320, and the popover's margins of 16 on each side make up the other 32.
    popover->setFixedWidth(320 + 32);
    QWidget *panel = m_layoutPanelFactory ? m_layoutPanelFactory(m_screen, popover) : nullptr;
    if (panel)
        popover->layout()->addWidget(panel);
    m_layoutPopover = popover;
    placeUnder(popover, this, true);
}

void PreviewCanvas::paintLoadErrorCard(QPainter &p, const QString &message) const
{
    // In reference units, centred on the canvas.
    QFont title = font();
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    QFont body = font();
    body.setPixelSize(11);
    const QString heading = QStringLiteral("Couldn't load recording");
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF bodyMetrics(body);
    // At least 260, so that a short heading doesn't squeeze the message. With 260 the card is 260
    // + 64 + 56 = 380 wide and the text starts 28 + 32 = 60 from its left edge.
    const double textWidth = std::max(titleMetrics.horizontalAdvance(heading), 260.0);
    const QRectF bodyBox = bodyMetrics.boundingRect(
        QRectF(0, 0, textWidth, bodyMetrics.lineSpacing() * 3), Qt::AlignHCenter | Qt::TextWordWrap, message);
    // A longer message is cut off after three lines, so the card can't outgrow them.
    const double bodyHeight = std::min(bodyBox.height(), bodyMetrics.lineSpacing() * 3);
    const double width = textWidth + 2 * 32 + 2 * 28;
    // Adds up the same steps that `y` takes below; a change to one of them belongs in both places.
    const double height = 28 + 32 + 12 + titleMetrics.height() + 12 + bodyHeight + 28;
    const QSizeF canvas = referenceSize();
    const QRectF card((canvas.width() - width) / 2, (canvas.height() - height) / 2, width, height);
    app::KovaGlassSurface::paint(p, card, { 14, 0.46, true });
    double y = card.top() + 28;
    const QPixmap symbol = app::SymbolImage::pixmap(
        QStringLiteral("exclamationmark.triangle.fill"), QSize(32, 32), themeColor(Color::red), 2);
    // Drawn from its full pixel rectangle into a square of 32 units, so the pixmap's resolution
    // doesn't affect its size on the card.
    p.drawPixmap(QRectF(card.center().x() - 16, y, 32, 32), symbol, symbol.rect());
    y += 32 + 12;
    p.setFont(title);
    p.setPen(themeColor(Color::textPrimary));
    p.drawText(QRectF(card.left(), y, card.width(), titleMetrics.height()), Qt::AlignHCenter, heading);
    y += titleMetrics.height() + 12;
    p.setFont(body);
    p.setPen(themeColor(Color::textSecondary));
    p.drawText(QRectF(card.left() + 28 + 32, y, textWidth, bodyHeight), Qt::AlignHCenter | Qt::TextWordWrap, message);
}

void PreviewCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF recording = recordingRect();
    if (!m_picture.isNull()) {
        const QRectF target = isNone() ? QRectF(recording.topLeft() * m_scale, recording.size() * m_scale)
                                       : QRectF(QPointF(0, 0), referenceSize() * m_scale);
        // The size in logical units, comparable with the target. A target 960.4 wide at ratio 2 is
        // composed as 1921 pixels and shows as 960.5, well within the tolerance of 1.
        const QSizeF shown = QSizeF(m_picture.size()) / m_picture.devicePixelRatio();
        if (std::abs(shown.width() - target.width()) < 1 && std::abs(shown.height() - target.height()) < 1) {
            // Composed at the size shown: a plain copy. Painted opaque, the sliver of a
            // pixel the rounding leaves at the far edges gets the picture's edge.
            const QPoint at = target.topLeft().toPoint();
            p.drawImage(at, m_picture);
            const QRegion uncovered = QRegion(rect()) - QRect(at, shown.toSize());
            if (testAttribute(Qt::WA_OpaquePaintEvent) && !uncovered.isEmpty()) {
                p.save();
                p.setClipRegion(uncovered);
                p.drawImage(QRectF(rect()), m_picture);
                p.restore();
            }
        } else {
            // A resize or a switch of background under way: scaled until the next picture,
            // over the column's colour when nothing beneath was painted.
            if (testAttribute(Qt::WA_OpaquePaintEvent))
                p.fillRect(rect(), palette().window());
            p.drawImage(target, m_picture);
        }
    }
    p.save();
    p.scale(m_scale, m_scale);
    // The selection border follows the pane through the camera.
    if (m_state.isRecordingFrameSelected() && !isNone()) {
        // Recomputed at paint time from the current camera, so that the border isn't tied to the
        // moment of the last composed picture.
        const CameraTransform camera
            = cameraTransform(recording.size(), m_state.zoomCamera(currentCanvasTime()), m_state.cropRect());
        const QRectF visible = visiblePaneRect(recording, camera);
        const double radius = m_state.cornerRadius() * camera.scale;
        // The painter is scaled, so the width is in reference units. At scale 0.25 it is 8 units,
        // or 2 on screen; from 0.5 upwards it stays at 4 units and grows with the zoom, reaching 4
        // on screen at scale 1.
        p.setPen(QPen(themeColor(Color::orange), 2 / m_scale * std::max(1.0, m_scale * 2)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(render::roundedFramePath(visible, radius));
    }
    // Painted by the canvas because a child widget can't draw outside its own rectangle. The box
    // is the one updateLayers last placed.
    if (m_faceCameraBox)
        app::KovaGlassSurface::paintShadow(p, *m_faceCameraBox, PreviewFaceTakeFrame::kCorner, 0.45, 18, 10);
    if (m_state.loadError())
        paintLoadErrorCard(p, *m_state.loadError());
    p.restore();
}

void PreviewCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the layers are placed anew here; a changed scale requests its own frame in setScale.
    updateLayers();
}

void PreviewCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The canvas takes no clicks while a fixed-focus zoom is selected: its picker does.
    if (isFixedFocusZoomSelected(m_state)) {
        // An ignored press goes on to the parent widget, as if the canvas weren't there.
        event->ignore();
        return;
    }
    // The tap is handed over in reference units, the same units as the recording's rectangle, so
    // hit testing doesn't depend on the scale.
    handleCanvasTap(m_state, toReference(event->position()), recordingRect(), isNone());
    event->accept();
}

void PreviewCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeLayoutMenu(this);
    // popup() returns at once, so the menu has to live on the heap and delete itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool PreviewCanvas::eventFilter(QObject *watched, QEvent *event)
{
    // A drag of the focus picker is one undo step, recorded when it ends having moved
    // the focus.
    const bool button = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease;
    // The cast is valid only because the event type was tested first. Other buttons don't start or
    // end a drag.
    if (watched == m_focusPicker && button && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (event->type() == QEvent::MouseButtonPress)
            m_focusDragBefore = beginZoomFocusDrag(m_state);
        else if (event->type() == QEvent::MouseButtonRelease && m_focusDragBefore)
            endZoomFocusDrag(m_state, *std::exchange(m_focusDragBefore, std::nullopt));
    }
    // The event is observed and not consumed, so the picker still handles the press and release
    // itself.
    return QWidget::eventFilter(watched, event);
}

// --- PreviewColumn ---------------------------------------------------------------------------

PreviewColumn::PreviewColumn(EditorScreenState &screen, PreviewCanvas::PlayerFactory players,
    PreviewCoordinator::Options options, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("previewColumn"));
    // Created first, so the zoom button and action bar, its later siblings, lie over it.
    m_canvas = new PreviewCanvas(screen, std::move(players), std::move(options), this);

    auto *zoom = new ZoomMenuButton(this);
    m_zoomButton = zoom;
    m_zoomMenu = new QMenu(zoom);
    m_zoomMenu->setObjectName(QStringLiteral("previewZoomItems"));
    zoom->setMenu(m_zoomMenu);
    connect(m_zoomMenu, &QMenu::aboutToShow, this, [this] {
        // Rebuilt at each opening, so the check mark shows the present zoom however it was
        // changed. The comparison allows a difference of 0.001, since the factors are floating
        // point.
        m_zoomMenu->clear();
        for (const double factor : kPreviewZoomFactors) {
            QAction *item = m_zoomMenu->addAction(
                previewZoomLabel(factor), this, [this, factor] { m_screen.setPreviewZoom(factor); });
            item->setCheckable(true);
            item->setChecked(std::abs(m_screen.previewZoom() - factor) < 0.001);
        }
    });

    m_actionBar = new ActionBar(this);
    auto *chip = new PolishChip(m_actionBar);
    m_chip = chip;
    m_actionBar->layout()->addWidget(chip);
    // The click only flips the screen's flag; updatePolishPopover opens or closes the popover in
    // response to the change.
    connect(chip, &QAbstractButton::clicked, this,
        [this] { m_screen.setEnhancePopoverOpen(!m_screen.enhancePopoverOpen()); });

    EditorState &state = screen.state();
    connect(&screen, &EditorScreenState::previewZoomChanged, this, &PreviewColumn::layoutCanvas);
    connect(&state, &EditorState::exportAspectChanged, this, &PreviewColumn::layoutCanvas);
    connect(&state, &EditorState::voiceClipsChanged, this, &PreviewColumn::updateChip);
    connect(&state, &EditorState::audioEnhancementBusyChanged, this, &PreviewColumn::updateChip);
    connect(&state, &EditorState::audioEnhancementActiveChanged, this, &PreviewColumn::updateChip);
    connect(&screen, &EditorScreenState::enhancePopoverOpenChanged, this, &PreviewColumn::updatePolishPopover);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        [this] { updateChip(); });
    // The chip takes its first state and size before the first layout places the bar.
    updateChip();
    layoutCanvas();
}

void PreviewColumn::setPolishPanelFactory(PanelFactory factory)
{
    m_polishPanelFactory = std::move(factory);
}

void PreviewColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCanvas();
}

void PreviewColumn::layoutCanvas()
{
    const QSizeF reference = m_canvas->referenceSize();
    // In a column of 1000 × 600, scale 0.5 for a 1920 × 1080 reference gives 960 × 540 at (20,
    // 30). At scale 1 the origin becomes (-460, -240): the canvas overhangs evenly on all sides
    // and the column clips it.
    const double scale = previewScale(QSizeF(size()), reference, m_screen.previewZoom());
    const QSizeF shown = reference * scale;
    const QPointF origin((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    // Set before the geometry, so that the resize event this causes places the layers with the new
    // scale.
    m_canvas->setScale(scale);
    m_canvas->setGeometry(QRectF(origin, shown).toAlignedRect());
    static_cast<QToolButton *>(m_zoomButton)->setText(previewZoomLabel(m_screen.previewZoom()));
    // The label's width changes with the zoom, so the button is resized before its right edge is
    // aligned 10 from the column's.
    m_zoomButton->adjustSize();
    m_zoomButton->move(width() - 10 - m_zoomButton->width(), 10);
    m_zoomButton->raise();
    m_actionBar->adjustSize();
    // The bar's widget includes room for the shadow: moving it to 10 - 8 = 2 puts the visible
    // glass at 10.
    m_actionBar->move(10 - ActionBar::kShadow, 10 - ActionBar::kShadow);
    m_actionBar->raise();
}

void PreviewColumn::updateChip()
{
    const EditorState &state = m_screen.state();
    auto *chip = static_cast<PolishChip *>(m_chip);
    // All three flags are read afresh from the state, so the connected signals can share this one
    // method and their order doesn't matter.
    chip->setState(state.audioEnhancementBusy(), state.audioEnhancementActive(), polishChipDisabled(state));
    chip->setToolTip(polishChipHelp(state));
    m_actionBar->adjustSize();
}

void PreviewColumn::updatePolishPopover()
{
    if (!m_screen.enhancePopoverOpen()) {
        if (QWidget *popover = m_polishPopover.data()) {
            // Emptied before closing for the same reason as the layout popover: its callback
            // clears the flag and can lead back here.
            m_polishPopover = nullptr;
            popover->close();
        }
        return;
    }
    if (m_polishPopover)
        return;
    auto *popover = new Popover(this, [screen = QPointer<EditorScreenState>(&m_screen)] {
        if (screen)
            screen->setEnhancePopoverOpen(false);
    });
    popover->setObjectName(QStringLiteral("previewPolishPopover"));
    // Without a factory, or if it returns null, the popover opens with no content.
    if (QWidget *panel = m_polishPanelFactory ? m_polishPanelFactory(m_screen, popover) : nullptr)
        popover->layout()->addWidget(panel);
    m_polishPopover = popover;
    // Anchored below the chip, unlike the layout popover, which opens inside the top edge of the
    // canvas.
    placeUnder(popover, m_chip, false);
}

} // namespace ombrix::editor
