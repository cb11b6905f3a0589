/*
 * Lays out the toolbar's chips in one row inside a scroll area and links them to the editor state.
 * Clicks on chips call the state, the screen's callback or the cursor menu; the state's change
 * signals come back to small update methods that set visibility, tint and text. The state is held
 * weakly, so handlers check it before use. The scroll area and the fade above it are positioned by
 * hand on resize, and an event filter turns wheel movement into sideways scrolling and counts chip
 * repaints.
 */
#include "editor/screen/EditingToolbar.h"

#include "editor/screen/CursorMenu.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/screen/ToolbarChip.h"
#include "editor/screen/ToolbarMoreMenu.h"
#include "editor/screen/VoiceTakeControl.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace ombrix::editor {

namespace {

using Color = app::KovaTheme::Color;

QString toolbarText(const char *text)
{
    return QCoreApplication::translate("EditingToolbar", text);
}

QColor theme(Color color)
{
    return app::KovaTheme::color(color);
}

// The 1 × 20 point rule before the cursor menu.
class Rule final : public QWidget {
public:
    explicit Rule(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(1, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), app::withOpacity(theme(Color::hairline), 0.5));
    }
};

} // namespace

// The trailing fade over the strip: the panel background from clear to full.
class EditingToolbar::Fade final : public QWidget {
public:
    explicit Fade(QWidget *parent)
        : QWidget(parent)
    {
        // The fade lies over the strip's trailing end, so mouse events must pass through to the
        // chips beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is read at each paint, so a plain update() after an appearance change is
        // enough to refresh the fade.
        const QColor panel = theme(Color::paneBackground);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0, app::withOpacity(panel, 0));
        gradient.setColorAt(1, panel);
        p.fillRect(rect(), gradient);
    }
};

EditingToolbar::EditingToolbar(EditorScreenState &screen, EditorVoiceover *voiceover, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_state(&screen.state())
    , m_voiceover(voiceover)
{
    setObjectName(QStringLiteral("editor.editingToolbar"));
    // The strip fills the toolbar (placed by hand: a layout would hold the toolbar to
    // the scroll area's minimum with its hidden bars).
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow with the viewport, which gives the stretch in the middle room to work. In
    // a narrower viewport the row stays at its minimum width and the strip scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The scroll area's wheel events arrive at its viewport, so the filter has to sit there rather
    // than on the scroll area.
    m_scroll->viewport()->installEventFilter(this);

    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(kRowMargin, 0, kRowMargin, 0);
    m_layout->setSpacing(kItemSpacing);
    // Ties the row's minimum size to its layout, so chips that appear or change width alter the
    // scroll range instead of being squeezed.
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);

    EditorState &state = *m_state;

    // 1–2: the voice and face takes.
    m_voiceSlot = new QWidget(m_row);
    auto *voiceLayout = new QHBoxLayout(m_voiceSlot);
    voiceLayout->setContentsMargins(0, 0, 0, 0);
    voiceLayout->setSpacing(6);
    m_layout->addWidget(m_voiceSlot);
    // Without a voiceover the slot stays empty and is hidden further down; setVoiceTakeControl()
    // can still fill it later.
    if (m_voiceover) {
        m_voiceControl = new VoiceTakeControl(*m_voiceover, m_voiceSlot);
        voiceLayout->addWidget(m_voiceControl);
    }
    m_faceSlot = new QWidget(m_row);
    auto *faceLayout = new QHBoxLayout(m_faceSlot);
    faceLayout->setContentsMargins(0, 0, 0, 0);
    m_faceSlot->hide();
    m_layout->addWidget(m_faceSlot);

    // 3: Add Zoom.
    ToolbarChip *addZoom = addChip(QStringLiteral("plus.magnifyingglass"), toolbarText("Add Zoom"),
        toolbarText("Add a zoom region centered at the playhead (Z)"));
    connect(addZoom, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->addZoomAtPlayhead(m_state->currentTime());
    });

    // 4: Add Recording, only with the host's callback.
    if (m_screen.onAddRecording()) {
        // The chip is made only if the callback is set at construction; setting one later doesn't
        // add it. The handler checks again, since the callback could have been cleared by the time
        // of a click.
        m_addRecording = addChip(QStringLiteral("plus.circle.fill"), toolbarText("Add Recording"),
            toolbarText("Record more and append as a new clip to this project"));
        connect(m_addRecording, &QAbstractButton::clicked, this, [this] {
            if (m_state && m_screen.onAddRecording())
                m_screen.onAddRecording()(*m_state);
        });
    }

    // 5: Slice.
    ToolbarChip *slice
        = addChip(QStringLiteral("scissors"), toolbarText("Slice"), toolbarText("Slice the clip at the playhead (S)"));
    connect(slice, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->splitSelectionAtPlayhead(m_state->currentTime());
    });

    // 6: Clicks, while the take has clicks.
    m_clicks = addChip(QStringLiteral("cursorarrow.click.2"), toolbarText("Clicks"), {});
    m_clicks->setSurface(ToolbarChip::Surface::glass);
    m_clicks->setSymbolSize(11);
    connect(m_clicks, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            CursorMenu::toggleClickOverlay(*m_state);
    });
    connect(&state, &EditorState::annotationsChanged, this, &EditingToolbar::updateClicks);
    connect(&state, &EditorState::showAnnotationsChanged, this, &EditingToolbar::updateClicks);

    // 7: the flexible space.
    m_layout->addStretch(1);

    // 8–11: the remove chips, each for its own selection.
    m_removeMute = addChip(QStringLiteral("speaker.slash"), toolbarText("Remove Mute"), {});
    // This tint is fixed and set once; the other remove chips take theirs from the theme in
    // updateSelectionChips().
    m_removeMute->setTint(QColor::fromRgbF(0.85f, 0.28f, 0.22f));
    connect(m_removeMute, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->deleteSelectedMute();
    });
    m_removeVoice = addChip(QStringLiteral("mic.slash"), toolbarText("Remove Clip"), {});
    // This chip and the screen clip's chip share the title "Remove Clip", so the object names are
    // what tell them apart in chip().
    m_removeVoice->setObjectName(QStringLiteral("editor.removeVoiceClip"));
    connect(m_removeVoice, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->deleteSelectedVoiceClip();
    });
    m_removeScreen = addChip(QStringLiteral("film.stack"), toolbarText("Remove Clip"), {});
    m_removeScreen->setObjectName(QStringLiteral("editor.removeScreenClip"));
    connect(m_removeScreen, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            MoreMenu::removeSelectedClip(*m_state);
    });
    m_removeFace = addChip(QStringLiteral("video.slash"), toolbarText("Remove Face"), {});
    connect(m_removeFace, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->deleteSelectedVideoOverlay();
    });
    // A new selection brings its own chip into view, however the strip was scrolled.
    const auto follow = [this, &state](auto signal, ToolbarChip *chip, auto selected) {
        connect(&state, signal, this, [this, chip, selected] {
            // Visibility is updated first because revealChip() ignores a hidden chip. When a
            // selection is cleared, the chip is hidden and the strip doesn't scroll.
            updateSelectionChips();
            if (m_state && selected(*m_state).has_value())
                revealChip(chip);
        });
    };
    follow(&EditorState::selectedMuteIDChanged, m_removeMute, [](EditorState &s) { return s.selectedMuteID(); });
    follow(&EditorState::selectedClipIDChanged, m_removeVoice, [](EditorState &s) { return s.selectedClipID(); });
    follow(&EditorState::selectedScreenClipIDChanged, m_removeScreen,
        [](EditorState &s) { return s.selectedScreenClipID(); });
    follow(&EditorState::selectedVideoOverlayIDChanged, m_removeFace,
        [](EditorState &s) { return s.selectedVideoOverlayID(); });

    // 12: the rule; 13: the cursor menu.
    m_layout->addWidget(new Rule(m_row), 0, Qt::AlignVCenter);
    m_cursor = addChip(QStringLiteral("cursorarrow"), toolbarText("Pointer"), {});
    m_cursor->setObjectName(QStringLiteral("editor.cursorMenu"));
    m_cursorMenu = new QMenu(m_cursor);
    // Filling on aboutToShow means the rows match the state at each opening, so the menu needs no
    // signals from the state while it is closed.
    connect(m_cursorMenu, &QMenu::aboutToShow, this, [this] {
        if (m_state)
            CursorMenu::fill(*m_cursorMenu, *m_state);
    });
    // Opens the menu 2 pixels below the chip's lower left corner. popup() returns at once instead
    // of waiting for a choice.
    connect(m_cursor, &QAbstractButton::clicked, this,
        [this] { m_cursorMenu->popup(m_cursor->mapToGlobal(QPoint(0, m_cursor->height() + 2))); });
    // The label depends on these two values alone: title(), symbol() and isActive() in CursorMenu
    // read nothing else from the state.
    for (auto signal : { &EditorState::cursorVisualStyleChanged, &EditorState::showCursorRingChanged })
        connect(&state, signal, this, &EditingToolbar::updateCursorLabel);

    // The More chip follows the row.
    m_more = new ToolbarMoreButton(m_screen, m_voiceover, m_row);
    // The More button isn't made by addChip(), so the filter that counts repaints is installed
    // here.
    m_more->installEventFilter(this);
    m_layout->addWidget(m_more, 0, Qt::AlignVCenter);

    m_scroll->setWidget(m_row);
    // Needed a second time: QScrollArea::setWidget() turns autoFillBackground on for the widget it
    // receives.
    m_row->setAutoFillBackground(false); // the toolbar's background shows through
    m_voiceSlot->setVisible(m_voiceControl != nullptr);
    m_fade = new Fade(this);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, m_fade,
        qOverload<>(&QWidget::update));
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &EditingToolbar::placeFade);
    // The signal covers the whole application, so only focus moving to a widget inside the row
    // scrolls the strip. This keeps chips reached with the keyboard in view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && m_row->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 0, 0);
    });

    // The signals report changes only, so the starting state has to be applied once by hand, after
    // the chips exist.
    updateClicks();
    updateSelectionChips();
    updateCursorLabel();
}

EditingToolbar::~EditingToolbar() = default;

// Appends to the row, so the order of the calls in the constructor is the order on screen. An
// empty tooltip is left unset for chips whose text is filled in later.
ToolbarChip *EditingToolbar::addChip(const QString &symbol, const QString &title, const QString &toolTip)
{
    auto *chip = new ToolbarChip(symbol, title, m_row);
    if (!toolTip.isEmpty())
        chip->setToolTip(toolTip);
    chip->installEventFilter(this);
    m_layout->addWidget(chip, 0, Qt::AlignVCenter);
    return chip;
}

ToolbarMoreButton *EditingToolbar::releaseMoreButton()
{
    m_layout->removeWidget(m_more);
    // Without a parent the button is no longer deleted with the row, and Qt hides it until it is
    // placed and shown again. m_more keeps pointing at it, so moreButton() is valid only as long
    // as the new owner keeps the button alive.
    m_more->setParent(nullptr);
    m_more->removeEventFilter(this);
    return m_more;
}

void EditingToolbar::setFaceTakeControl(QWidget *control)
{
    QLayout *layout = m_faceSlot->layout();
    // takeAt() hands over the layout item but not its widget, so both are deleted. The previous
    // control is destroyed here, so the new one must be a different widget. Passing null just
    // empties and hides the slot.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (control)
        layout->addWidget(control);
    m_faceSlot->setVisible(control != nullptr);
}

void EditingToolbar::setVoiceTakeControl(QWidget *control)
{
    QLayout *layout = m_voiceSlot->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The control it pointed to may just have been deleted. The replacement is a plain QWidget and
    // isn't recorded, so voiceTakeControl() returns null from here on.
    m_voiceControl = nullptr;
    if (control)
        layout->addWidget(control);
    m_voiceSlot->setVisible(control != nullptr);
}

ToolbarChip *EditingToolbar::chip(const QString &name) const
{
    const QList<ToolbarChip *> chips = m_row->findChildren<ToolbarChip *>();
    // Object names are searched through all chips before accessible names, so a match on an object
    // name wins even if an earlier chip has that text as its accessible name.
    for (ToolbarChip *chip : chips) {
        if (chip->objectName() == name)
            return chip;
    }
    for (ToolbarChip *chip : chips) {
        if (chip->accessibleName() == name)
            return chip;
    }
    return nullptr;
}

void EditingToolbar::updateClicks()
{
    if (!m_state)
        return;
    const qsizetype count = m_state->annotations().size();
    const bool on = m_state->showAnnotations();
    // With no clicks the chip disappears, even if the overlay is switched on.
    m_clicks->setVisible(count > 0);
    m_clicks->setToolTip(CursorMenu::clicksToolTip(count));
    m_clicks->setSymbol(CursorMenu::clicksSymbol(on));
    m_clicks->setHighlighted(on, theme(Color::orange));
}

void EditingToolbar::updateSelectionChips()
{
    if (!m_state)
        return;
    m_removeMute->setVisible(m_state->selectedMuteID().has_value());
    m_removeVoice->setVisible(m_state->selectedClipID().has_value());
    m_removeScreen->setVisible(m_state->selectedScreenClipID().has_value());
    m_removeFace->setVisible(m_state->selectedVideoOverlayID().has_value());
    // The tints follow the appearance at each change.
    m_removeVoice->setTint(theme(Color::blue));
    m_removeScreen->setTint(theme(Color::textSecondary));
    m_removeFace->setTint(theme(Color::orange));
}

void EditingToolbar::revealChip(ToolbarChip *chip)
{
    // Asks about visibility relative to the row, so the answer holds even while the toolbar itself
    // isn't shown.
    if (!chip->isVisibleTo(m_row))
        return;
    // The row takes the chip's place now, so the strip scrolls over its final
    // geometry; the chip stays clear of the trailing fade.
    m_layout->activate();
    // The horizontal margin equals the fade's width, so a chip at the trailing edge stops 18
    // pixels short of it.
    m_scroll->ensureWidgetVisible(chip, kEdgeFadeWidth, 0);
}

void EditingToolbar::updateCursorLabel()
{
    if (!m_state)
        return;
    const bool active = CursorMenu::isActive(*m_state);
    const QString title = CursorMenu::title(*m_state);
    m_cursor->setText(title);
    // The accessible name changes with the style, for example "Cursor: Touch", so look this chip
    // up by its object name.
    m_cursor->setAccessibleName(toolbarText("Cursor: %1").arg(title));
    m_cursor->setSymbol(CursorMenu::symbol(*m_state));
    m_cursor->setHighlighted(active, theme(Color::red));
    // A new title can change the width the chip needs, and this makes the layout ask for it again.
    m_cursor->updateGeometry();
}

int EditingToolbar::rowWidth() const
{
    return m_row->minimumSizeHint().width();
}

int EditingToolbar::scrollOffset() const
{
    return m_scroll->horizontalScrollBar()->value();
}

QSize EditingToolbar::sizeHint() const
{
    return { rowWidth(), std::max(m_row->sizeHint().height(), 24) };
}

QSize EditingToolbar::minimumSizeHint() const
{
    // A width of 0 lets the surrounding layout shrink the toolbar below its row, which is when the
    // strip starts to scroll.
    return { 0, std::max(m_row->sizeHint().height(), 24) };
}

bool EditingToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        // No scroll bars: the vertical wheel moves the strip sideways.
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        // A sideways delta wins over a vertical one. With x = 0 and y = -120 the step is -120, so
        // the bar moves 60 to the right; the scroll bar clamps the value at both ends.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar *bar = m_scroll->horizontalScrollBar();
        bar->setValue(bar->value() - step / 2);
        // The event stops here, so the scroll area doesn't also act on it.
        return true;
    }
    // Paint events are only counted, then passed on, so the buttons still draw themselves.
    if (event->type() == QEvent::Paint && qobject_cast<QAbstractButton *>(watched))
        ++m_repaints;
    return QWidget::eventFilter(watched, event);
}

void EditingToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the scroll area, so its size is set here; the fade follows, since its
    // place depends on the new width.
    m_scroll->setGeometry(rect());
    placeFade();
}

void EditingToolbar::placeFade()
{
    // A toolbar 400 wide puts the fade at x = 382, covering the last 18 pixels. It is raised to
    // stay above the scroll area, its sibling.
    m_fade->setGeometry(width() - kEdgeFadeWidth, 0, kEdgeFadeWidth, height());
    m_fade->raise();
}

} // namespace ombrix::editor
