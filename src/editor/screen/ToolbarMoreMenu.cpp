/*
 * Builds the toolbar's overflow menu and shows the popovers that belong to it. The rows are
 * recreated from the current state whenever the menu opens, and their actions work on the screen
 * state or through the MoreMenu functions. Two rows only toggle a modal on the screen;
 * presentedChanged then reacts to the screen's signal and opens or closes the matching popover. A
 * popover closed by the user reports back, so the screen and the popover stay in agreement.
 */
#include "editor/screen/ToolbarMoreMenu.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/state/EditorState.h"
#include "recording/TeleprompterController.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/SymbolImage.h"
#include "voice/VoiceoverState.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace ombrix::editor {

namespace {

// A fixed translation context lets the free functions and the button share one set of
// translations.
QString moreText(const char *text)
{
    return QCoreApplication::translate("ToolbarMoreMenu", text);
}

// The colour is fixed when the icon is made; rebuilding the menu on each opening picks up a
// changed theme.
QIcon symbolIcon(const QString &name)
{
    return app::SymbolImage::icon(name, QSize(16, 16), app::KovaTheme::color(app::KovaTheme::Color::textPrimary));
}

// A popover by the More chip: closes on a click outside or Escape, and tells
// whoever watches when it goes.
class Popover final : public QWidget {
public:
    Popover(QWidget *anchor, std::function<void()> dismissed)
        : QWidget(anchor, Qt::Popup)
        , m_dismissed(std::move(dismissed))
    {
        // The popover deletes itself once closed, so its owner must not delete it or use it after
        // that.
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // For closings that the screen or the button started: the callback is dropped first, so the
    // modal is not reported as dismissed a second time.
    void dismissQuietly()
    {
        m_dismissed = nullptr;
        close();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // The callback is taken out before it runs. It changes the screen's modal, which can lead
        // back to dismissQuietly on this same popover, and must not be run twice.
        if (auto dismissed = std::exchange(m_dismissed, nullptr))
            dismissed();
        QWidget::closeEvent(event);
    }

private:
    std::function<void()> m_dismissed;
};

} // namespace

namespace MoreMenu {

// Tests the same conditions in the same order as captionsPrimaryAction, so the title names what a
// click will do.
QString captionsTitle(const EditorState &state)
{
    if (state.isGeneratingCaptions())
        return moreText("Generating captions…");
    if (state.captions().isEmpty())
        return moreText("Generate captions");
    return state.showCaptions() ? moreText("Hide captions") : moreText("Show captions");
}

QString captionsSymbol(const EditorState &state)
{
    return !state.captions().isEmpty() && state.showCaptions() ? QStringLiteral("captions.bubble.fill")
                                                               : QStringLiteral("captions.bubble");
}

void captionsPrimaryAction(EditorState &state)
{
    // Checked again although the row is disabled while generating, because the state can change
    // between building the menu and the click.
    if (state.isGeneratingCaptions())
        return;
    if (!state.captions().isEmpty()) {
        const bool shown = state.showCaptions();
        state.setShowCaptions(!shown);
        return;
    }
    state.generateCaptions();
}

// Returns the number of words muted. One gives "Muted 1 filler", three give "Muted 3 fillers", and
// zero posts the informational toast instead.
int removeFillerWords(EditorState &state, app::ToastCenter &toasts)
{
    const int n = state.muteFillerWords();
    if (n >= 1) {
        toasts.post(app::ToastCenter::Level::success,
            QStringLiteral("Muted %1 filler%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")),
            moreText("Drag the red mute regions on the Original track to fine-tune."));
    } else {
        toasts.post(app::ToastCenter::Level::info, moreText("No isolated fillers found"),
            moreText("Generate captions first, or the audio reads as clean speech already."));
    }
    return n;
}

void toggleTeleprompter(recording::TeleprompterController &teleprompter, const QString &voiceoverScript)
{
    // Only an empty prompter is filled, so a script already there keeps its text and scroll
    // position. The voiceover script comes first, then the placeholder.
    if (teleprompter.script().isEmpty()) {
        teleprompter.setScript(voiceoverScript.isEmpty() ? moreText("Paste your script here.") : voiceoverScript);
        teleprompter.setScrollOffset(0);
    }
    teleprompter.toggle();
}

void removeSelectedClip(EditorState &state)
{
    // Without a selected clip nothing happens.
    if (const std::optional<QUuid> id = state.selectedScreenClipID())
        state.deleteClip(*id);
}

} // namespace MoreMenu

ToolbarMoreButton::ToolbarMoreButton(EditorScreenState &screen, EditorVoiceover *voiceover, QWidget *parent)
    : ToolbarChip(QStringLiteral("ellipsis"), moreText("More"), parent)
    , m_screen(screen)
    , m_voiceover(voiceover)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("editor.moreMenu"));
    setSymbolSize(11);
    // aboutToShow fires before the menu appears, so the rows are up to date by the time it is laid
    // out.
    connect(m_menu, &QMenu::aboutToShow, this, &ToolbarMoreButton::rebuildMenu);
    connect(this, &QAbstractButton::clicked, this, &ToolbarMoreButton::openMenu);
    connect(&m_screen, &EditorScreenState::presentedChanged, this, &ToolbarMoreButton::presentedChanged);
}

ToolbarMoreButton::~ToolbarMoreButton()
{
    // The popover is closed without its callback, so destroying the button does not change which
    // modal the screen presents. The cast holds because presentedChanged stores nothing but a
    // Popover here.
    if (auto *popover = static_cast<Popover *>(m_popover.data()))
        popover->dismissQuietly();
}

void ToolbarMoreButton::setPopoverFactory(EditorModal modal, PopoverFactory factory)
{
    m_factories.insert(int(modal), std::move(factory));
    // The modal may have been presented before its factory was registered; running the check again
    // opens the popover now.
    presentedChanged();
}

void ToolbarMoreButton::openMenu()
{
    m_menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

void ToolbarMoreButton::rebuildMenu()
{
    // The old rows belong to the menu and are deleted here with their connections, so repeated
    // openings do not pile up handlers.
    m_menu->clear();
    EditorState &state = m_screen.state();
    // Handlers hold a guarded pointer and test it on the click, as the screen may be gone by then.
    QPointer<EditorScreenState> screen = &m_screen;
    const auto add = [this](const QString &symbol, const QString &title, bool enabled, auto action) {
        QAction *row = m_menu->addAction(symbolIcon(symbol), title);
        row->setEnabled(enabled);
        // The button is the connection's context, so handlers that capture it are disconnected
        // when it is destroyed.
        connect(row, &QAction::triggered, this, action);
        return row;
    };
    add(QStringLiteral("photo.fill"), moreText("Wallpaper…"), true, [screen] {
        if (screen)
            screen->toggleModal(EditorModal::bgPicker);
    });
    add(QStringLiteral("scope"), moreText("Zoom…"), true, [screen] {
        if (screen)
            screen->toggleModal(EditorModal::cameraSmoothing);
    });
    const bool generating = state.isGeneratingCaptions();
    const bool hasCaptions = !state.captions().isEmpty();
    add(MoreMenu::captionsSymbol(state), MoreMenu::captionsTitle(state), !generating, [screen] {
        if (screen)
            MoreMenu::captionsPrimaryAction(screen->state());
    });
    // Editing and filler removal both work from finished captions, so they stay disabled while
    // there are none or while new ones are being generated.
    add(QStringLiteral("text.cursor"), moreText("Edit captions…"), hasCaptions && !generating, [screen] {
        if (screen)
            screen->setCaptionsEditorOpen(true);
    });
    add(QStringLiteral("speaker.slash.circle"), moreText("Remove filler words"), hasCaptions && !generating, [screen] {
        if (screen)
            MoreMenu::removeFillerWords(screen->state(), screen->toasts());
    });
    const bool voiceoverShown = m_screen.isModalPresented(EditorModal::voiceover);
    QAction *voiceoverRow
        = add(voiceoverShown ? QStringLiteral("waveform.badge.minus") : QStringLiteral("waveform.badge.plus"),
            voiceoverShown ? moreText("Hide voiceover") : moreText("Voiceover…"), true, [this, screen] {
                if (!screen)
                    return;
                // Asked for before the toggle, so the script is requested ahead of the panel being
                // shown. The voiceover object is optional, and the modal toggles without it.
                if (m_voiceover)
                    m_voiceover->loadVoiceoverScript();
                screen->toggleModal(EditorModal::voiceover);
            });
    voiceoverRow->setObjectName(QStringLiteral("editor.voiceoverToggle"));
    recording::TeleprompterController *teleprompter = m_screen.teleprompter();
    // A missing controller counts as hidden: the row then offers to show the prompter, and its
    // handler does nothing.
    const bool prompterShown = teleprompter && teleprompter->isVisible();
    QAction *prompterRow = add(prompterShown ? QStringLiteral("text.badge.minus") : QStringLiteral("text.badge.plus"),
        prompterShown ? moreText("Hide teleprompter") : moreText("Teleprompter"), true, [this, screen] {
            // Fetched again on the click instead of captured, since the controller seen while
            // building the menu may have gone.
            recording::TeleprompterController *controller = screen ? screen->teleprompter() : nullptr;
            if (!controller)
                return;
            MoreMenu::toggleTeleprompter(*controller, m_voiceover ? m_voiceover->voiceover().script() : QString());
        });
    prompterRow->setObjectName(QStringLiteral("editor.teleprompterToggle"));
}

void ToolbarMoreButton::presentedChanged()
{
    // Only these two modals appear as popovers of this button; the others, voiceover among them,
    // merely close one that is open.
    const std::optional<EditorModal> presented = m_screen.presented();
    const bool popoverCase
        = presented && (*presented == EditorModal::bgPicker || *presented == EditorModal::cameraSmoothing);
    // Switching from the wallpaper modal to the zoom modal closes the old popover here and
    // continues below to open the new one.
    if (m_popover && (!popoverCase || m_popoverCase != presented)) {
        static_cast<Popover *>(m_popover.data())->dismissQuietly();
        m_popover = nullptr;
        m_popoverCase.reset();
    }
    // popoverCase is tested first because *presented is valid only when it is true. A popover
    // still open at this point already shows the right modal, and a modal without a factory waits
    // for setPopoverFactory.
    if (!popoverCase || m_popover || !m_factories.contains(int(*presented)))
        return;
    const EditorModal modal = *presented;
    QPointer<EditorScreenState> screen = &m_screen;
    // Runs when the user closes the popover, and clears the modal on the screen so that the next
    // toggle opens it again.
    auto *popover = new Popover(this, [screen, modal] {
        if (screen)
            screen->setModalPresented(modal, false);
    });
    QWidget *content = m_factories.value(int(modal))(m_screen.state(), popover);
    if (!content) {
        // A factory may decline by returning null; the popover is then discarded and m_popover
        // stays unset.
        popover->dismissQuietly();
        return;
    }
    popover->layout()->addWidget(content);
    // Sized after the content is added, because the position below depends on the final size.
    popover->adjustSize();
    // Below the chip, or above it where the screen has no room below.
    popover->move(popoverPosition(*this, *popover, 4));
    popover->show();
    // Recorded together: later calls compare m_popoverCase with the presented modal to decide
    // whether this popover still fits.
    m_popover = popover;
    m_popoverCase = modal;
}

} // namespace ombrix::editor
