/*
 * Assembles the editor from its sections and keeps them in step with the EditorScreenState it
 * owns. buildLayout() creates the slots in their order down the card, and the constructor then
 * fills them with views, so it has to run before the slot setters. State changes arrive as
 * signals, and the update methods reread the state and bring the widgets into line with it. The
 * notice, the export cards and the drop highlight lie outside the card's layout and are placed by
 * layoutOverlays(). The sign-in and captions sheets are separate dialogs opened and closed from
 * state flags. The destructor removes the section views before the state they show.
 */
#include "editor/screen/EditorScreen.h"

#include "account/ui/SignInView.h"
#include "editor/canvas/EditorKeyboardCatcher.h"
#include "editor/canvas/EditorTimelineView.h"
#include "editor/model/ZoomRegion.h"
#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/panels/BackgroundTasksTray.h"
#include "editor/panels/CameraSmoothingPopover.h"
#include "editor/panels/CaptionsEditorSheet.h"
#include "editor/screen/AutoZoomNotice.h"
#include "editor/screen/CaptionsCommit.h"
#include "editor/screen/EditingToolbar.h"
#include "editor/screen/EditorHeader.h"
#include "editor/screen/EditorMediaDrop.h"
#include "editor/screen/EditorSlot.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/screen/EnhanceAudioPanel.h"
#include "editor/screen/ExportAspectMenu.h"
#include "editor/screen/ExportCards.h"
#include "editor/screen/ExportOutcomes.h"
#include "editor/screen/FaceTake.h"
#include "editor/screen/MediaDropOverlay.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/screen/PreviewRedrawSchedule.h"
#include "editor/screen/RecordingFrameOverlay.h"
#include "editor/screen/RecordingLayoutAdjuster.h"
#include "editor/screen/ShareMenu.h"
#include "editor/screen/TaskTrayPopover.h"
#include "editor/screen/TimelineResizeHandle.h"
#include "editor/screen/ToolbarMoreMenu.h"
#include "editor/screen/TransportBar.h"
#include "editor/screen/VoicePolish.h"
#include "editor/screen/ZoomInspector.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "foundation/AppEvents.h"
#include "platform/DesktopOpener.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ombrix::editor {

using app::KovaTheme::Color;

namespace {

QColor screenColor(Color color)
{
    return app::KovaTheme::color(color);
}

// The top divider of the voiceover panel.
class TopDivider final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), screenColor(Color::hairline));
    }
};

// The automatic-zoom notice's capsule: padded 12 × 7 on the glass surface, with the
// notice row inside.
class NoticeCapsule final : public QWidget {
public:
    explicit NoticeCapsule(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        // Room for the shadow around the capsule itself.
        layout->setContentsMargins(12 + kShadow, 7 + kShadow, 12 + kShadow, 7 + kShadow);
        layout->setSpacing(8);
    }
    // Shared by the margins, the painting and layoutOverlays(), which takes it off again so that
    // the visible capsule, not its shadow, sits at the intended distance from the top.
    static constexpr int kShadow = 12;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Takes the shadow's room off again, so the capsule fills the part the layout margins left
        // for it.
        const QRectF capsule = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
        m_surface.paint(painter, *this, capsule, { capsule.height() / 2, 0.46, true });
    }

private:
    GlassSurfacePicture m_surface;
};

} // namespace

// The rounded card: the panel colour in a rounded rectangle of radius 14 with a soft
// shadow, the raised fill behind the preview section, and the divider lines between
// the sections, all painted here so that the card's corners clip every section alike.
class EditorScreen::Card final : public QWidget {
public:
    explicit Card(EditorScreen &screen)
        : QWidget(&screen)
        , m_screen(screen)
    {
        setObjectName(QStringLiteral("editorCard"));
    }

protected:
    // The card is drawn once into a picture for its size, sections and colours: each
    // paint of a section under a translucent child repaints the card there, and its
    // large antialiased shapes cost the raster engine far more than a copy.
    void paintEvent(QPaintEvent *) override
    {
        // The ratio is part of the look, so moving to a display with another scale redraws the
        // picture.
        const qreal ratio = devicePixelRatioF();
        QWidget *preview = m_screen.previewSection();
        QWidget *timeline = m_screen.timelineSection();
        // Look holds what paintCard() draws from. A value used there but left out here would leave
        // an outdated picture on screen. A preview of height 0 becomes a null rectangle, which
        // paintCard() skips.
        const Look look { size(), ratio, preview && preview->height() > 0 ? preview->geometry() : QRect(),
            timeline ? timeline->geometry() : QRect(), screenColor(Color::paneBackground).rgba(),
            screenColor(Color::glassFill).rgba(), screenColor(Color::hairline).rgba() };
        if (m_picture.isNull() || !(look == m_look)) {
            m_look = look;
            // The picture is sized in device pixels: a card of 800 × 600 at ratio 1.5 gets 1200 ×
            // 900. Setting the ratio on it lets paintCard() go on using widget coordinates.
            m_picture = QPixmap((QSizeF(size()) * ratio).toSize());
            m_picture.setDevicePixelRatio(ratio);
            // A new pixmap has undefined content, and the area around the rounded corners must let
            // the window background through.
            m_picture.fill(Qt::transparent);
            QPainter picture(&m_picture);
            paintCard(picture, look);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    struct Look {
        QSize size;
        qreal ratio = 1;
        QRect preview;
        QRect timeline;
        QRgb pane = 0;
        QRgb glass = 0;
        QRgb hairline = 0;
        // The defaulted comparison covers each field, so a field added to the struct joins the
        // redraw test by itself.
        bool operator==(const Look &) const = default;
    };

    void paintCard(QPainter &painter, const Look &look) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card
            = QRectF(QPointF(0, 0), QSizeF(look.size)).adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
        // The shadow lies outside the card's shape, so it has to be painted before the clip is set
        // below.
        app::KovaGlassSurface::paintShadow(painter, card, kCardCornerRadius, 0.06, 8, 2);
        QPainterPath shape;
        shape.addRoundedRect(card, kCardCornerRadius, kCardCornerRadius);
        painter.fillPath(shape, QColor::fromRgba(look.pane));
        // From here on the section fills are plain rectangles, and the clip rounds them off at the
        // card's corners.
        painter.setClipPath(shape);
        if (!look.preview.isNull())
            painter.fillRect(look.preview, QColor::fromRgba(look.glass));
        if (!look.timeline.isNull()) {
            const QRect area = look.timeline;
            // The divider above the section, and the section's own 0.5-point top line.
            const QColor hairline = QColor::fromRgba(look.hairline);
            painter.fillRect(QRectF(area.left(), area.top() - 1, area.width(), 1), hairline);
            painter.fillRect(QRectF(area.left(), area.top(), area.width(), 0.5), hairline);
        }
    }

    EditorScreen &m_screen;
    Look m_look;
    QPixmap m_picture;
};

EditorScreen::EditorScreen(EditorScreenInputs inputs, EditorScreenServices services, QWidget *parent)
    : QWidget(parent)
    , m_screen(std::make_unique<EditorScreenState>(std::move(inputs), std::move(services)))
{
    setObjectName(QStringLiteral("editorScreen"));
    setAcceptDrops(true);
    // Made before the preview column is set, because setPreviewColumn() connects to its redraw
    // signal.
    m_redrawSchedule = new PreviewRedrawSchedule(*m_screen, m_screen->clock(), this);
    buildLayout();

    EditorScreenState &screen = *m_screen;
    connect(&screen, &EditorScreenState::presentedChanged, this, &EditorScreen::presentedChanged);
    connect(&screen, &EditorScreenState::timelineViewportHeightChanged, this, &EditorScreen::updateTimelineHeight);
    connect(&screen, &EditorScreenState::captionsEditorOpenChanged, this, &EditorScreen::updateCaptionsSheet);
    connect(&screen, &EditorScreenState::autoZoomToastDismissedChanged, this, &EditorScreen::updateNotice);
    connect(&screen, &EditorScreenState::lastShownAutoZoomStatusChanged, this, &EditorScreen::updateNotice);
    connect(&screen, &EditorScreenState::takeChanged, this, [this] {
        updateZoomInspector();
        updateNotice();
    });
    EditorState &editor = state();
    connect(&editor, &EditorState::selectedZoomIDChanged, this, &EditorScreen::updateZoomInspector);
    connect(&editor, &EditorState::zoomRegionsChanged, this, &EditorScreen::updateZoomInspector);
    connect(&editor, &EditorState::autoZoomStatusChanged, this, &EditorScreen::updateNotice);

    m_voiceoverBinding = new EditorVoiceover(screen, nullptr, this);
    // The same binding is handed to the toolbar further down, so the panel and the toolbar work on
    // one voiceover object.
    setVoiceoverView(m_voiceoverBinding->makeView());

    // The selected zoom's inspector under the preview.
    setZoomInspectorFactory([this](const ZoomRegion &region, QWidget *host) -> QWidget * {
        return new ZoomInspector(state(), region.id, host);
    });

    // The notice of what the automatic zooms did, at the top.
    auto *notice = new AutoZoomNoticeRow(screen);
    setAutoZoomNotice(notice, [](const AutoZoomStatus &status) { return autoZoomToastInfo(status).has_value(); });
    // A changed text changes the capsule's size. No layout manages the capsule, so updateNotice()
    // has to place it again.
    connect(notice, &AutoZoomNoticeRow::contentChanged, this, &EditorScreen::updateNotice);

    // Dropped media join the take; the highlight shows while they hover.
    m_mediaDrop = new EditorMediaDrop(screen, this);
    // The position of the drop is ignored: handleDrop() places the media at the screen's display
    // time.
    setMediaDropHandler([drop = m_mediaDrop](const QMimeData &data, const QPointF &) { drop->handleDrop(data); });
    m_dropOverlay = new MediaDropOverlay(this);
    m_dropOverlay->hide();
    connect(&screen, &EditorScreenState::isMediaDropTargetChanged, this, [this] {
        m_dropOverlay->setVisible(m_screen->isMediaDropTarget());
        m_dropOverlay->setGeometry(rect());
        // The notice and the export cards raise themselves whenever they are laid out, so the
        // highlight must be brought to the front each time it is toggled.
        m_dropOverlay->raise();
    });

    // The application's Edit menu.
    connect(&AppEvents::shared(), &AppEvents::posted, this, [this](const QString &name) {
        // The signal carries application events by name; names other than these two are ignored
        // here.
        if (name == AppEvents::kEditorUndo)
            m_screen->performUndoRedo(EditorScreenState::HistoryCommand::undo);
        else if (name == AppEvents::kEditorRedo)
            m_screen->performUndoRedo(EditorScreenState::HistoryCommand::redo);
    });
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
            update();
            // The card needs no explicit reset: the theme colours are part of its look, so the
            // repaint finds a difference and redraws the picture.
            m_card->update();
        });
    // The timeline panel and the scrub bridge.
    m_timelineView = new EditorTimelineView(m_timeline);
    m_timelineView->setObjectName(QStringLiteral("editorTimelineView"));
    m_timelineView->setClock(&screen.clock());
    m_timelineView->setState(&editor);
    m_timelineView->setMediaDropTarget(false);
    m_timeline->setContent(m_timelineView);
    // The timeline only reports the gesture. The state turns it into the displayed time, which
    // other parts such as the header read back.
    connect(m_timelineView, &EditorTimelineView::scrubBegan, &screen, &EditorScreenState::beginScrub);
    connect(m_timelineView, &EditorTimelineView::scrubLive, &screen, &EditorScreenState::showScrubTime);
    connect(m_timelineView, &EditorTimelineView::scrubbed, &screen, &EditorScreenState::scrubPreview);
    connect(m_timelineView, &EditorTimelineView::scrubEnded, &screen, &EditorScreenState::endScrub);

    // The editor's keyboard shortcuts, for as long as the screen exists.
    setKeyboardCatcher(new EditorKeyboardCatcher(&editor));

    // Toasts and the take's record follow the export controller; its card lies over the
    // editor, bottom trailing.
    m_exportOutcomes = new EditorExportOutcomes(screen, this);
    auto *cards = new ExportCards(screen, *m_exportOutcomes);
    setExportCards(cards);
    // The cards' slot is not in a layout, so a change in their size has to be followed by placing
    // them again.
    connect(cards, &ExportCards::cardChanged, this, &EditorScreen::layoutOverlays);

    // The header row and the bar of controls.
    setHeaderContent(new EditorHeader(screen));
    auto *bar = new TransportBar(screen);
    auto *toolbar = new EditingToolbar(screen, m_voiceoverBinding);
    m_faceTake = new EditorFaceTake(screen, {}, this);
    toolbar->setFaceTakeControl(m_faceTake->makeChip());
    // The More menu's background and zoom popovers.
    toolbar->moreButton().setPopoverFactory(EditorModal::bgPicker, [&screen](EditorState &take, QWidget *host) {
        return new BackgroundPickerPopover(take, screen.toasts(), nullptr, host);
    });
    toolbar->moreButton().setPopoverFactory(EditorModal::cameraSmoothing,
        [](EditorState &take, QWidget *host) { return new CameraSmoothingPopover(take, host); });
    bar->setToolbar(toolbar);
    // "More" stays in the fixed export group, in view however narrow the window.
    bar->setMoreMenu(toolbar->releaseMoreButton());
    bar->setAspectMenu(new ExportAspectMenuButton(screen));
    // Passed as a function, so the bar can ask whether a share exists at the time it needs to
    // know.
    bar->setShareMenu(new ShareMenuButton(screen), [&screen] { return hasShare(ShareLinkInputs::read(screen)); });
    setTransportContent(bar);
    // The tasks button's popover: the tray of the export queue's jobs.
    bar->setTaskTrayFactory([&screen, outcomes = m_exportOutcomes](QWidget *popover) -> QWidget * {
        platform::DesktopOpener &opener = outcomes->opener();
        const TaskTrayCallbacks act = taskTrayCallbacks(screen, opener);
        auto *tray
            = new BackgroundTasksTray({ act.onCancel, act.onDismiss, act.onCopy, act.onReveal }, popover, &opener);
        // Without an export controller the tray is still made, but it follows no queue.
        if (exporting::ExportController *exporter = screen.exporter())
            tray->follow(*exporter);
        return tray;
    });

    // The preview column: the take drawn as it will export.
    auto *column = new PreviewColumn(screen, screen.previewPlayers());
    column->canvas().setLayoutPanelFactory([](EditorScreenState &state, QWidget *popover) -> QWidget * {
        return new RecordingLayoutAdjusterPanel(state, popover);
    });
    // Moves and resizes the recording while its frame is selected.
    new RecordingFrameOverlay(column->canvas());
    // The polish chip's panel: the pending choice is the panel's, the work the screen's.
    column->setPolishPanelFactory([](EditorScreenState &owner, QWidget *popover) -> QWidget * {
        // The callbacks are kept by the panel, so they hold a guarded pointer and do nothing once
        // the state is gone.
        QPointer<EditorScreenState> host = &owner;
        return new EnhanceAudioPanel(
            owner.state(),
            [host](const model::AudioEnhancerSettings &settings) {
                if (host)
                    applyAudioPolish(*host, settings);
            },
            [host] {
                if (host)
                    revertAudioPolish(*host);
            },
            popover);
    });
    m_previewColumn = column;
    setPreviewColumn(column);

    // Signals report changes only, so the starting height and zoom selection are applied by hand.
    // The notice was already brought up to date when its row was set.
    updateTimelineHeight();
    updateZoomInspector();
}

EditorScreen::~EditorScreen()
{
    m_screen->stopRemoteEditPolling();
    // The sections' views go before the state they show.
    delete m_signInSheet.data();
    // Both sheets are children of window(), which can outlive this screen, so Qt would not remove
    // them along with it. The guarded pointers are null if a sheet is already gone, and deleting
    // null does nothing.
    delete m_captionsSheet.data();
    // These views cannot be left to Qt: the member that owns the state is destroyed before the
    // QWidget base deletes its children, and they would be left pointing at a dead state.
    delete m_notice;
    delete m_exportCards;
    delete m_card;
    delete m_keyboardCatcher.data();
    delete m_redrawSchedule;
}

EditorState &EditorScreen::state() const
{
    return m_screen->state();
}

void EditorScreen::showTake(
    const library::RecordingMeta &meta, const QUrl &videoURL, const std::optional<QUrl> &cursorURL)
{
    m_screen->showTake(meta, videoURL, cursorURL);
}

void EditorScreen::buildLayout()
{
    m_card = new Card(*this);
    auto *column = new QVBoxLayout(m_card);
    // The same inset as in paintCard(), so the sections fill exactly the painted rounded
    // rectangle.
    column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    column->setSpacing(0);

    // Header: 18 at the sides, 8 above and below.
    auto *header = new QWidget(m_card);
    header->setObjectName(QStringLiteral("editorHeaderSection"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 8, 18, 8);
    headerLayout->setSpacing(12);
    m_header = new EditorSlot(QStringLiteral("editorHeader"), header);
    m_header->setPreferredHeight(kHeaderContentHeight);
    // The minimum equals the preferred height, so a short window cannot squeeze the header.
    m_header->setMinimumHeight(kHeaderContentHeight);
    headerLayout->addWidget(m_header);
    column->addWidget(header);

    // Preview: everything the other sections leave.
    m_preview = new EditorSlot(QStringLiteral("editorPreview"), m_card);
    // With no height of its own and the stretch factor below, the preview takes what the other
    // sections leave and is the first to shrink.
    m_preview->setPreferredHeight(0);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_preview, 1);
    // Nothing is placed in this gap; the card paints the line there, just above the timeline
    // section.
    column->addSpacing(1); // the divider

    // Timeline section: keeps its height; gives way only when the window is too short.
    m_timelineSection = new QWidget(m_card);
    m_timelineSection->setObjectName(QStringLiteral("editorTimelineSection"));
    auto *timelineLayout = new QVBoxLayout(m_timelineSection);
    timelineLayout->setContentsMargins(0, 0, 0, 6);
    timelineLayout->setSpacing(0);
    m_resizeHandle = new EditorSlot(QStringLiteral("editorTimelineResizeHandle"), m_timelineSection);
    m_resizeHandle->setFixedHeight(kResizeHandleHeight);
    m_resizeHandle->setContent(new TimelineResizeHandle(*m_screen, m_resizeHandle));
    timelineLayout->addWidget(m_resizeHandle);

    auto *transportRow = new QWidget(m_timelineSection);
    auto *transportLayout = new QHBoxLayout(transportRow);
    transportLayout->setContentsMargins(18, 6, 18, 0);
    transportLayout->setSpacing(10);
    m_transport = new EditorSlot(QStringLiteral("editorTransport"), transportRow);
    m_transport->setFixedHeight(kTransportRowHeight);
    transportLayout->addWidget(m_transport);
    timelineLayout->addWidget(transportRow);

    m_zoomRow = new QWidget(m_timelineSection);
    m_zoomRow->setObjectName(QStringLiteral("editorZoomInspectorRow"));
    auto *zoomLayout = new QHBoxLayout(m_zoomRow);
    zoomLayout->setContentsMargins(18, 0, 18, 2);
    // A scroll area may be narrower than its content, so a wide inspector does not force the
    // window to stay wide. Its bars are off, and updateZoomInspector() sets its height to what the
    // inspector needs.
    m_zoomScroll = new QScrollArea(m_zoomRow);
    m_zoomScroll->setFrameShape(QFrame::NoFrame);
    m_zoomScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_zoomScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the inspector grow with the row instead of staying at its own size.
    m_zoomScroll->setWidgetResizable(true);
    // The viewport and style sheet are kept clear so that the painted card shows through behind
    // the inspector.
    m_zoomScroll->viewport()->setAutoFillBackground(false);
    m_zoomScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    zoomLayout->addWidget(m_zoomScroll);
    m_zoomRow->hide();
    timelineLayout->addWidget(m_zoomRow);

    auto *timelineRow = new QWidget(m_timelineSection);
    auto *timelineRowLayout = new QHBoxLayout(timelineRow);
    timelineRowLayout->setContentsMargins(18, 0, 18, 0);
    m_timeline = new EditorSlot(QStringLiteral("editorTimeline"), timelineRow);
    // Maximum means the slot may shrink below its preferred height but not grow past it. The row
    // and the section around it carry the same policy, so spare height goes to the preview.
    m_timeline->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    timelineRowLayout->addWidget(m_timeline);
    timelineRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    timelineLayout->addWidget(timelineRow);
    m_timelineSection->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(m_timelineSection);

    // Voiceover panel: a divider, then the panel 260 high; absent while closed.
    m_voiceoverPanel = new QWidget(m_card);
    m_voiceoverPanel->setObjectName(QStringLiteral("editorVoiceoverPanel"));
    auto *panelLayout = new QVBoxLayout(m_voiceoverPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    auto *divider = new TopDivider(m_voiceoverPanel);
    divider->setFixedHeight(1);
    panelLayout->addWidget(divider);
    m_voiceover = new EditorSlot(QStringLiteral("editorVoiceover"), m_voiceoverPanel);
    m_voiceover->setFixedHeight(kVoiceoverPanelHeight);
    panelLayout->addWidget(m_voiceover, 0, Qt::AlignTop);
    // The effect sits on the slot and not on the whole panel, so the divider above does not fade.
    m_voiceoverFade = new QGraphicsOpacityEffect(m_voiceover);
    m_voiceoverFade->setOpacity(0);
    m_voiceover->setGraphicsEffect(m_voiceoverFade);
    // Height 0 and hidden is the closed state, and it is also where the first opening animation
    // starts from.
    m_voiceoverPanel->setMaximumHeight(0);
    m_voiceoverPanel->hide();
    column->addWidget(m_voiceoverPanel);

    // Animating the maximum height makes the card's layout share out the space again at each step,
    // so the preview shrinks as the panel grows.
    m_voiceoverHeight = new QPropertyAnimation(m_voiceoverPanel, "maximumHeight", this);
    m_voiceoverHeight->setDuration(kModalAnimationMs);
    m_voiceoverHeight->setEasingCurve(QEasingCurve::OutCubic);
    m_voiceoverOpacity = new QPropertyAnimation(m_voiceoverFade, "opacity", this);
    m_voiceoverOpacity->setDuration(kModalAnimationMs);
    m_voiceoverOpacity->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_voiceoverHeight, &QPropertyAnimation::finished, this, [this] {
        // The signal comes after opening as well as closing, so the height tells which it was.
        // Hiding the collapsed panel takes it out of the layout.
        if (m_voiceoverPanel->maximumHeight() == 0)
            m_voiceoverPanel->hide();
    });

    // Overlays over the card: the export cards (bottom trailing) and the notice (top).
    m_exportCards = new EditorSlot(QStringLiteral("editorExportCards"), this);
    m_exportCards->hide();
}

PreviewColumn *EditorScreen::previewColumn() const
{
    // The cast is not checked. It holds because the constructor stores a PreviewColumn here; a
    // widget passed to setPreviewColumn() alone does not change this pointer.
    return static_cast<PreviewColumn *>(m_previewColumn.data());
}

QWidget *EditorScreen::previewSection() const
{
    return m_preview;
}

QWidget *EditorScreen::timelineSection() const
{
    return m_timelineSection;
}

QWidget *EditorScreen::voiceoverPanel() const
{
    return m_voiceoverPanel;
}

QWidget *EditorScreen::zoomInspectorRow() const
{
    return m_zoomRow;
}

QDialog *EditorScreen::signInSheet() const
{
    return m_signInSheet;
}

bool EditorScreen::isModalAnimationRunning() const
{
    // The height animation stands for both, since the two start and stop together and last equally
    // long.
    return m_voiceoverHeight->state() == QAbstractAnimation::Running;
}

// --- Slots ---------------------------------------------------------------------------------

void EditorScreen::setHeaderContent(QWidget *content)
{
    m_header->setContent(content);
}

void EditorScreen::setPreviewColumn(QWidget *content)
{
    m_preview->setContent(content);
    // Redraws reach whatever widget fills the slot through its plain update(). Qt drops the
    // connection when that widget is destroyed.
    if (content)
        connect(m_redrawSchedule, &PreviewRedrawSchedule::redraw, content, qOverload<>(&QWidget::update));
}

void EditorScreen::setResizeHandle(QWidget *content)
{
    m_resizeHandle->setContent(content);
}

EditorHeader *EditorScreen::header() const
{
    // The slot accepts any widget, so this gives null when something other than an EditorHeader
    // fills it.
    return qobject_cast<EditorHeader *>(m_header->content());
}

TransportBar *EditorScreen::transportBar() const
{
    return qobject_cast<TransportBar *>(m_transport->content());
}

void EditorScreen::setTransportContent(QWidget *content)
{
    m_transport->setContent(content);
}

void EditorScreen::setZoomInspectorFactory(ZoomInspectorFactory factory)
{
    m_zoomInspectorFactory = std::move(factory);
    // Forgetting the shown zoom forces a rebuild. Otherwise the old factory's inspector would stay
    // while the same zoom is selected.
    m_inspectedZoom.reset();
    updateZoomInspector();
}

void EditorScreen::setVoiceoverView(QWidget *content)
{
    m_voiceover->setContent(content);
}

void EditorScreen::setExportCards(QWidget *content)
{
    m_exportCards->setContent(content);
    m_exportCards->setVisible(content != nullptr);
    layoutOverlays();
}

void EditorScreen::setKeyboardCatcher(QWidget *catcher)
{
    // The previous catcher is deleted here, so the new one must be a different object.
    delete m_keyboardCatcher.data();
    m_keyboardCatcher = catcher;
    if (catcher) {
        catcher->setParent(this);
        catcher->setGeometry(rect());
        // It covers the whole screen, so it must lie beneath the other children or it would take
        // their mouse events.
        catcher->lower();
        // setParent() leaves a widget hidden, so it has to be shown explicitly afterwards.
        catcher->show();
    }
}

void EditorScreen::setAutoZoomNotice(QWidget *row, std::function<bool(const AutoZoomStatus &)> hasNotice)
{
    // The old row is a child of the capsule and goes with it. Clearing the pointer lets
    // updateNotice() return early when no new row is given.
    delete m_notice;
    m_notice = nullptr;
    m_hasNotice = std::move(hasNotice);
    if (row) {
        m_notice = new NoticeCapsule(this);
        m_notice->setObjectName(QStringLiteral("editorAutoZoomNotice"));
        row->setParent(m_notice);
        m_notice->layout()->addWidget(row);
    }
    updateNotice();
}

void EditorScreen::setSignInFormFactory(SignInFormFactory factory)
{
    m_signInFormFactory = std::move(factory);
}

void EditorScreen::setMediaDropHandler(MediaDropHandler handler)
{
    m_dropHandler = std::move(handler);
}

// --- Reactions ---------------------------------------------------------------------------------

void EditorScreen::presentedChanged()
{
    const std::optional<EditorModal> presented = m_screen->presented();
    // Compares with the last value handled, so a repeated signal neither restarts the animation
    // nor touches the sheet.
    if (presented == m_lastPresented)
        return;
    const bool wasVoiceover = m_lastPresented == EditorModal::voiceover;
    m_lastPresented = presented;
    const bool isVoiceover = presented == EditorModal::voiceover;
    // A change between two values that are not the voiceover leaves the panel alone.
    if (wasVoiceover != isVoiceover)
        animateVoiceoverPanel(isVoiceover);
    updateSignInSheet();
}

void EditorScreen::animateVoiceoverPanel(bool open)
{
    // The extra pixel is the divider: a panel 260 high opens to 261.
    const int full = kVoiceoverPanelHeight + 1;
    // Both are stopped before their current values are read, so a reversal carries on from where
    // the panel is. Closing at height 100 runs from 100 to 0, not from the full height.
    m_voiceoverHeight->stop();
    m_voiceoverOpacity->stop();
    // A hidden panel takes no part in the layout, so it must be shown before it grows. When
    // closing, it is hidden only after the animation ends.
    if (open)
        m_voiceoverPanel->show();
    m_voiceoverHeight->setStartValue(m_voiceoverPanel->maximumHeight());
    m_voiceoverHeight->setEndValue(open ? full : 0);
    m_voiceoverOpacity->setStartValue(m_voiceoverFade->opacity());
    m_voiceoverOpacity->setEndValue(open ? 1.0 : 0.0);
    if (!isVisible()) {
        // Nothing to watch: the end state at once.
        m_voiceoverPanel->setMaximumHeight(open ? full : 0);
        m_voiceoverFade->setOpacity(open ? 1.0 : 0.0);
        m_voiceoverPanel->setVisible(open);
        return;
    }
    m_voiceoverHeight->start();
    m_voiceoverOpacity->start();
}

void EditorScreen::updateSignInSheet()
{
    const bool wanted = m_screen->isModalPresented(EditorModal::hostedSignIn);
    if (!wanted) {
        if (m_signInSheet) {
            QDialog *sheet = m_signInSheet;
            // Cleared before the dialog is hidden, so a finished signal from it no longer matches
            // and does not write to the state again.
            m_signInSheet = nullptr;
            sheet->hide();
            // This can run from inside the dialog's own finished signal, so the deletion waits for
            // the event loop.
            sheet->deleteLater();
        }
        return;
    }
    if (m_signInSheet)
        return;
    // The window is the parent, not this widget, so the sheet is modal to the whole window.
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("editorSignInSheet"));
    sheet->setWindowTitle(QStringLiteral("Sign in"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(kSignInSheetSize);
    sheet->setPalette(app::KovaTheme::widgetPalette(app::KovaTheme::currentAppearance()));
    sheet->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // A fresh form each time the sheet opens: sign-in mode, empty fields.
    QWidget *form = nullptr;
    // A form factory has the first say, then the backend's own view. If neither gives a form, the
    // label below takes its place, so the sheet is never empty.
    if (m_signInFormFactory)
        form = m_signInFormFactory(sheet);
    else if (account::BackendStore *backend = m_screen->backend())
        form = new account::ui::SignInView(*backend, sheet);
    if (!form) {
        auto *label = new QLabel(QStringLiteral("Signing in is not available in this build."), sheet);
        label->setAlignment(Qt::AlignCenter);
        form = label;
    }
    layout->addWidget(form);
    // The sheet's own dismissal closes only itself.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Tells the user's dismissal apart from a close that came from the state, in which case
        // the pointer has already moved on.
        if (sheet == m_signInSheet)
            m_screen->setModalPresented(EditorModal::hostedSignIn, false);
    });
    m_signInSheet = sheet;
    // open() returns at once, so the pointer is stored first and the outcome arrives later through
    // finished.
    sheet->open();
}

void EditorScreen::updateCaptionsSheet()
{
    if (!m_screen->captionsEditorOpen()) {
        if (m_captionsSheet) {
            // The same steps as for the sign-in sheet: forget the pointer, hide, then delete from
            // the event loop.
            QDialog *sheet = m_captionsSheet;
            m_captionsSheet = nullptr;
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (m_captionsSheet)
        return;
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("editorCaptionsSheet"));
    sheet->setWindowTitle(QStringLiteral("Edit captions"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(CaptionsEditorSheet::kSize);
    sheet->setPalette(app::KovaTheme::widgetPalette(app::KovaTheme::currentAppearance()));
    sheet->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The editor's captions of this moment; Save commits through the take.
    auto *content = new CaptionsEditorSheet(
        [screen = QPointer<EditorScreenState>(m_screen.get())](const QList<model::CaptionSegment> &edited) {
            if (screen)
                commitCaptionEdits(screen->state(), screen->toasts(), edited);
        },
        sheet);
    // Handed over once, when the sheet opens. Later changes to the take's captions are not pushed
    // into an open sheet.
    content->setOriginal(state().captions());
    layout->addWidget(content);
    // A close request accepts the dialog, its finished signal clears the state's flag, and the
    // change of that flag brings control back here to delete the sheet.
    connect(content, &CaptionsEditorSheet::closeRequested, sheet, &QDialog::accept);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet == m_captionsSheet)
            m_screen->setCaptionsEditorOpen(false);
    });
    m_captionsSheet = sheet;
    sheet->open();
}

QDialog *EditorScreen::captionsSheet() const
{
    return m_captionsSheet;
}

void EditorScreen::updateZoomInspector()
{
    const EditorState &editor = state();
    std::optional<ZoomRegion> region;
    if (editor.selectedZoomID()) {
        // The selected id may name a zoom that no longer exists. The search then finds nothing,
        // which is treated like no selection.
        for (const ZoomRegion &candidate : editor.zoomRegions()) {
            if (candidate.id == *editor.selectedZoomID()) {
                region = candidate;
                break;
            }
        }
    }
    const bool shows = region && m_zoomInspectorFactory;
    if (!shows) {
        m_inspectedZoom.reset();
        // takeWidget() passes ownership to the caller, so the old inspector must be deleted here.
        // That is deferred because the change may have come from one of its own controls.
        if (QWidget *old = m_zoomScroll->takeWidget())
            old->deleteLater();
        m_zoomRow->hide();
        return;
    }
    // The regions signal also arrives while the shown zoom is being edited. Rebuilding only for
    // another id keeps the control in use alive.
    if (m_inspectedZoom != region->id) {
        m_inspectedZoom = region->id;
        if (QWidget *old = m_zoomScroll->takeWidget())
            old->deleteLater();
        QWidget *inspector = m_zoomInspectorFactory(*region, m_zoomScroll);
        m_zoomScroll->setWidget(inspector);
        // The scroll area has no vertical bar, so it takes its height from the new inspector.
        if (inspector)
            m_zoomScroll->setFixedHeight(inspector->sizeHint().height());
    }
    // The factory may return null, and then the row stays hidden.
    m_zoomRow->setVisible(m_zoomScroll->widget() != nullptr);
}

void EditorScreen::updateTimelineHeight()
{
    const double height = m_screen->timelineViewportHeight();
    // The layout works in whole pixels, so 182.6 becomes 183 here, while the timeline view gets
    // the exact value.
    m_timeline->setPreferredHeight(int(std::lround(height)));
    if (m_timelineView)
        m_timelineView->setViewportHeight(height);
}

void EditorScreen::updateNotice()
{
    if (!m_notice)
        return;
    // The notice needs all three: the state must have armed it, a test must be set, and the test
    // must find something to say about the current status.
    const bool shows = m_screen->autoZoomNoticeArmed() && m_hasNotice && m_hasNotice(state().autoZoomStatus());
    m_notice->setVisible(shows);
    if (shows) {
        // Only a visible notice is placed again; its text may have changed size since it was last
        // shown.
        m_notice->raise();
        layoutOverlays();
    }
}

void EditorScreen::layoutOverlays()
{
    // The notice is set up before the constructor has made the drop highlight, so this can run
    // without one.
    if (m_dropOverlay)
        m_dropOverlay->setGeometry(rect());
    if (m_notice) {
        m_notice->adjustSize();
        const QSize size = m_notice->sizeHint();
        const int shadow = NoticeCapsule::kShadow;
        // Centred across: in a width of 1000 a notice 300 wide starts at 350. The shadow's room is
        // taken off the top, so the visible capsule begins 12 below the card's edge.
        m_notice->setGeometry((width() - size.width()) / 2, kCardInset + 12 - shadow, size.width(), size.height());
    }
    if (m_exportCards->content()) {
        // Limited to the area inside the card's insets, so a small window shrinks the cards' slot
        // and does not let it spread over the whole screen.
        const QSize cards = m_exportCards->sizeHint().boundedTo(size() - QSize(2 * kCardInset, 2 * kCardInset));
        const int margin = kCardInset + 16;
        // Measured from the bottom right corner: with a width of 1000, a margin of 30 and cards
        // 300 wide, the left edge is 670.
        m_exportCards->setGeometry(
            width() - margin - cards.width(), height() - margin - cards.height(), cards.width(), cards.height());
        m_exportCards->raise();
    }
}

// --- Events ---------------------------------------------------------------------------------------

void EditorScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Shows around the card, whose picture is transparent outside its rounded shape and shadow.
    painter.fillRect(rect(), screenColor(Color::windowBackground));
}

void EditorScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The screen has no layout of its own, so the card, the keyboard catcher and the overlays are
    // resized by hand.
    m_card->setGeometry(rect());
    if (m_keyboardCatcher)
        m_keyboardCatcher->setGeometry(rect());
    layoutOverlays();
}

void EditorScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Only a show made by the application counts as the editor appearing.
    if (!event->spontaneous())
        m_screen->handleAppear();
    updateNotice();
}

void EditorScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The counterpart of showEvent(): minimising the window does not stop the polling, hiding the
    // editor does.
    if (!event->spontaneous())
        m_screen->stopRemoteEditPolling();
}

bool EditorScreen::isMediaDrag(const QMimeData &data)
{
    return data.hasImage() || EditorMediaDrop::offersMedia(data);
}

void EditorScreen::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_dropHandler || !event->mimeData() || !isMediaDrag(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the state's flag is set here; its change signal shows the highlight.
    m_screen->setMediaDropTarget(true);
}

void EditorScreen::dragMoveEvent(QDragMoveEvent *event)
{
    // Relies on the decision made when the drag entered, so the data is not examined again for
    // each move.
    if (m_screen->isMediaDropTarget())
        event->acceptProposedAction();
}

void EditorScreen::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    m_screen->setMediaDropTarget(false);
}

void EditorScreen::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the highlight must be cleared here, before the
    // early return for data that is refused.
    m_screen->setMediaDropTarget(false);
    if (!m_dropHandler || !event->mimeData() || !isMediaDrag(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The mime data belongs to the event, so the handler has to read what it needs before it
    // returns.
    m_dropHandler(*event->mimeData(), event->position());
}

} // namespace ombrix::editor
