#pragma once

#include "editor/screen/EditorScreenState.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QDialog;
class QGraphicsOpacityEffect;
class QMimeData;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace ombrix::editor {

class EditorExportOutcomes;
class EditorFaceTake;
class EditorHeader;
class EditorState;
class EditorSlot;
class EditorTimelineView;
class PreviewColumn;
class EditorVoiceover;
class EditorMediaDrop;
class MediaDropOverlay;
class PreviewRedrawSchedule;
class TransportBar;
struct ZoomRegion;

// The editor screen of one take: a rounded card inset 8 points from the window
// background holding, top to bottom, the header, the preview (it takes what is left),
// the timeline section (resize handle, transport row, the zoom inspector of a
// selected zoom, the timeline view at its chosen height) and, while open, the
// voiceover panel, which rises from the bottom with a fade. The export cards sit in
// the bottom-trailing corner and the automatic-zoom notice at the top; the hosted
// sign-in form and the captions editor open as window-modal sheets.
//
// The screen's state and handlers live in EditorScreenState (no widgets); this view
// lays them out, hosts the timeline panel with its scrubs wired to the scrub bridge,
// forwards the application's Undo and Redo commands, media drags and its appearance,
// and hosts the other sections' views, which their own owners set into the slots
// below (until then each slot is empty at its section's size). The timeline never
// animates; nothing runs while the take is paused.
class EditorScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardInset = 8;
    static constexpr qreal kCardCornerRadius = 14;
    static constexpr int kHeaderContentHeight = 36;
    static constexpr int kTransportRowHeight = 38;
    static constexpr int kResizeHandleHeight = 8;
    static constexpr int kVoiceoverPanelHeight = 260;
    static constexpr int kModalAnimationMs = 320;
    static constexpr QSize kSignInSheetSize { 520, 560 };

    EditorScreen(EditorScreenInputs inputs, EditorScreenServices services = {}, QWidget *parent = nullptr);
    ~EditorScreen() override;

    EditorScreenState &screenState() const { return *m_screen; }
    EditorState &state() const;
    // The host shows a take (the same one again only replaces its record).
    void showTake(const library::RecordingMeta &meta, const QUrl &videoURL, const std::optional<QUrl> &cursorURL);
    PreviewRedrawSchedule &redrawSchedule() const { return *m_redrawSchedule; }

    // --- Slots for the sections' own views (the screen takes ownership) ----------------------
    void setHeaderContent(QWidget *content);
    // The header row and the transport bar (made with the screen).
    EditorHeader *header() const;
    TransportBar *transportBar() const;
    // The preview column (made with the screen; another replaces it).
    void setPreviewColumn(QWidget *content);
    PreviewColumn *previewColumn() const;
    void setResizeHandle(QWidget *content);
    void setTransportContent(QWidget *content);
    // The timeline panel, at the timeline's chosen height, its scrubs wired to the
    // screen state's scrub bridge, media-drop highlighting off.
    EditorTimelineView *timelineView() const { return m_timelineView; }
    // Makes the inspector of the selected zoom region.
    using ZoomInspectorFactory = std::function<QWidget *(const ZoomRegion &region, QWidget *parent)>;
    void setZoomInspectorFactory(ZoomInspectorFactory factory);
    void setVoiceoverView(QWidget *content);
    // The voiceover panel's state and the voice recorder of the take; the panel is in
    // the voiceover slot from the start.
    EditorVoiceover &voiceover() const { return *m_voiceoverBinding; }
    // The face take recorded from the toolbar.
    EditorFaceTake &faceTake() const { return *m_faceTake; }
    void setExportCards(QWidget *content);
    // What the screen does when the export controller reports, and its X actions.
    EditorExportOutcomes &exportOutcomes() const { return *m_exportOutcomes; }
    // The editor's keyboard catcher, kept behind the card over the whole screen.
    void setKeyboardCatcher(QWidget *catcher);
    // The notice row of the automatic-zoom status, and whether it has a notice for a
    // status; the screen shows it in a capsule while the notice is armed.
    void setAutoZoomNotice(QWidget *row, std::function<bool(const AutoZoomStatus &)> hasNotice);
    // Makes the content of the sign-in sheet instead of the account's sign-in form on
    // the screen's backend.
    using SignInFormFactory = std::function<QWidget *(QWidget *parent)>;
    void setSignInFormFactory(SignInFormFactory factory);
    // Handles a drop of media on the screen (the screen's own import until replaced);
    // drops are accepted only with a handler.
    using MediaDropHandler = std::function<void(const QMimeData &data, const QPointF &position)>;
    void setMediaDropHandler(MediaDropHandler handler);
    static bool isMediaDrag(const QMimeData &data);

    // What the layout shows now (tests, screenshots).
    QWidget *previewSection() const;
    QWidget *timelineSection() const;
    QWidget *voiceoverPanel() const;
    QWidget *zoomInspectorRow() const;
    QDialog *signInSheet() const;
    QDialog *captionsSheet() const;
    bool isModalAnimationRunning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class Card;
    void buildLayout();
    void presentedChanged();
    void animateVoiceoverPanel(bool open);
    void updateSignInSheet();
    void updateCaptionsSheet();
    void updateZoomInspector();
    void updateTimelineHeight();
    void updateNotice();
    void layoutOverlays();

    std::unique_ptr<EditorScreenState> m_screen;
    PreviewRedrawSchedule *m_redrawSchedule = nullptr;
    Card *m_card = nullptr;
    EditorSlot *m_header = nullptr;
    EditorSlot *m_preview = nullptr;
    QPointer<QWidget> m_previewColumn;
    QWidget *m_timelineSection = nullptr;
    EditorSlot *m_resizeHandle = nullptr;
    EditorSlot *m_transport = nullptr;
    QWidget *m_zoomRow = nullptr;
    QScrollArea *m_zoomScroll = nullptr;
    EditorSlot *m_timeline = nullptr;
    EditorTimelineView *m_timelineView = nullptr;
    QWidget *m_voiceoverPanel = nullptr;
    EditorSlot *m_voiceover = nullptr;
    EditorVoiceover *m_voiceoverBinding = nullptr;
    EditorFaceTake *m_faceTake = nullptr;
    EditorExportOutcomes *m_exportOutcomes = nullptr;
    QGraphicsOpacityEffect *m_voiceoverFade = nullptr;
    QPropertyAnimation *m_voiceoverHeight = nullptr;
    QPropertyAnimation *m_voiceoverOpacity = nullptr;
    EditorSlot *m_exportCards = nullptr;
    QWidget *m_notice = nullptr;
    QPointer<QWidget> m_keyboardCatcher;
    std::function<bool(const AutoZoomStatus &)> m_hasNotice;
    ZoomInspectorFactory m_zoomInspectorFactory;
    std::optional<QUuid> m_inspectedZoom;
    SignInFormFactory m_signInFormFactory;
    QPointer<QDialog> m_signInSheet;
    QPointer<QDialog> m_captionsSheet;
    MediaDropHandler m_dropHandler;
    EditorMediaDrop *m_mediaDrop = nullptr;
    MediaDropOverlay *m_dropOverlay = nullptr;
    std::optional<EditorModal> m_lastPresented;
};

} // namespace ombrix::editor
