/*
 * Steps a modal dialog through a fixed list of cards held in one static table. One set of widgets
 * is built once in the constructor, and showPage() refills it from the entry at m_page, so moving
 * between cards only changes that index and calls showPage() again. The buttons, the keys and the
 * window's close all lead to advance(), back() or finish(). finish() runs its body once, guarded
 * by m_finished: it reports the outcome, writes the user defaults and then accepts the dialog.
 */
#include "app/ui/OnboardingSheet.h"

#include "app/ui/OnboardingWidgets.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/ui/SymbolImage.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ombrix::app {

using C = KovaTheme::Color;

// One dot per page, the current one wide and orange.
class PageDots final : public QWidget {
public:
    // The fixed width must match what paintEvent() lays out: each narrow dot takes 6 plus a gap of
    // 6, and the wide one 18. With four pages that is 3 * 12 + 18 = 54, whichever dot is current.
    explicit PageDots(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(int(OnboardingPage::pages().size() - 1) * 12 + 18, 6);
    }
    // The index is not range-checked. A value outside the page list would paint every dot narrow.
    void setPage(int page)
    {
        m_page = page;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        qreal x = 0;
        for (int i = 0; i < int(OnboardingPage::pages().size()); ++i) {
            const qreal w = i == m_page ? 18 : 6;
            if (i == m_page)
                fillRounded(p, QRectF(x, 0, w, 6), 3, C::orange);
            else
                fillRounded(p, QRectF(x, 0, w, 6), 3, C::textTertiary, 0.25);
            // The step follows the width just drawn, so the dots after the current one shift right
            // by 12. With page 1 current the dots start at 0, 12, 36 and 48.
            x += w + 6;
        }
    }

private:
    int m_page = 0;
};

// The table is built on the first call and shared afterwards, so references into it stay valid
// while the program runs. Its order is the order of the cards and m_page indexes it directly. The
// dots and the end of the walkthrough follow its length, and finish() finds the shortcuts card by
// kind, so cards can be added or moved here without touching those places.
const QList<OnboardingPage> &OnboardingPage::pages()
{
    static const QList<OnboardingPage> pages = {
        { QStringLiteral("sparkles"), QStringLiteral("Welcome"), QStringLiteral("Welcome to Ombrix."),
            QStringLiteral("Record your screen, voice, and webcam, then polish the timeline with trims, zooms, "
                           "captions, music, and voiceover."),
            QStringLiteral("Show me how"), Kind::standard },
        { QStringLiteral("rectangle.dashed.badge.record"), QStringLiteral("Record"),
            QStringLiteral("Pick a window. Hit record."),
            QStringLiteral("Hit Ctrl+R or click New Recording, choose a display, app, or window, and toggle on the "
                           "mic, webcam, or system audio you want. Ombrix captures everything in sync; you stop when "
                           "you're done."),
            QStringLiteral("Next"), Kind::standard },
        { QStringLiteral("wand.and.stars"), QStringLiteral("Edit"),
            QStringLiteral("A focused editor for walkthroughs."),
            QStringLiteral("Auto-zooms, silence trims, captions, voiceover, and background controls stay editable "
                           "after recording."),
            QStringLiteral("Next"), Kind::standard },
        { QStringLiteral("command"), QStringLiteral("Shortcuts"), QStringLiteral("Two shortcuts to keep handy."),
            QStringLiteral("Optional global hotkeys — fire even when other apps are frontmost. Toggle either on now, "
                           "or flip them later from Settings → Shortcuts."),
            QStringLiteral("Next"), Kind::shortcuts },
    };
    return pages;
}

// Builds the header, the card body and the footer once, with empty texts where the content depends
// on the page. showPage() uses nearly all of these widgets, so it may run only after the last of
// them has been created.
OnboardingSheet::OnboardingSheet(QWidget *parent, UserDefaults *defaults)
    : QDialog(parent)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("onboardingSheet"));
    setWindowTitle(QStringLiteral("Welcome to Ombrix"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 460);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *card = new QVBoxLayout;
    card->setContentsMargins(28, 24, 28, 0);
    card->setSpacing(14);
    auto *header = new QHBoxLayout;
    m_eyebrow = themedLabel(QString(), C::textTertiary, 11, QFont::DemiBold, this);
    QFont eyebrowFont = m_eyebrow->font();
    // The spacing is 0.18 of the 11 pixel font size, given as an absolute value: 1.98 pixels
    // between letters.
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.18 * 11);
    m_eyebrow->setFont(eyebrowFont);
    header->addWidget(m_eyebrow);
    header->addStretch(1);
    SurfaceButton::Look plain;
    plain.fill = C::paneBackground;
    plain.text = C::textTertiary;
    plain.padding = { 4, 2, 4, 2 };
    m_skip = new SurfaceButton(QStringLiteral("Skip"), plain, this);
    m_skip->setObjectName(QStringLiteral("skip"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Return for itself. With this off, here and on Back, Return reaches keyPressEvent()
    // and presses the primary button.
    m_skip->setAutoDefault(false);
    header->addWidget(m_skip);
    card->addLayout(header);
    m_icon = new QLabel(this);
    m_icon->setContentsMargins(0, 4, 0, 0);
    card->addWidget(m_icon);
    m_title = themedLabel(QString(), C::textPrimary, 28, QFont::Bold, this, true);
    card->addWidget(m_title);
    m_body = themedLabel(QString(), C::textSecondary, 14, QFont::Normal, this, true);
    card->addWidget(m_body);
    m_shortcuts = new QWidget(this);
    auto *rows = new QVBoxLayout(m_shortcuts);
    rows->setContentsMargins(0, 6, 0, 0);
    rows->setSpacing(8);
    m_quickRecord = new ShortcutRow(QStringLiteral("Quick-record"), QStringLiteral("Super+Shift+6"),
        QStringLiteral("Open the recording panel from any app."), 0.55, 10, m_shortcuts);
    m_screenshotRow = new ShortcutRow(QStringLiteral("Screenshot"), QStringLiteral("Ctrl+1"),
        QStringLiteral("Left-hand grab, fires while you're holding Alt in another app."), 0.55, 10, m_shortcuts);
    // Both switches start on, so a user who reaches the shortcuts card and finishes without
    // touching them has both hotkeys stored as enabled.
    m_quickRecord->toggle()->setChecked(true);
    m_screenshotRow->toggle()->setChecked(true);
    rows->addWidget(m_quickRecord);
    rows->addWidget(m_screenshotRow);
    card->addWidget(m_shortcuts);
    card->addStretch(1);
    outer->addLayout(card, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 12, 24, 24);
    footer->setSpacing(12);
    m_dots = new PageDots(this);
    footer->addWidget(m_dots, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    SurfaceButton::Look back;
    back.padding = { 12, 7, 12, 7 };
    m_back = new SurfaceButton(QStringLiteral("Back"), back, this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    footer->addWidget(m_back);
    SurfaceButton::Look primary;
    primary.fill = C::orange;
    primary.whiteText = true;
    primary.radius = -1;
    primary.pixelSize = 13;
    primary.weight = QFont::DemiBold;
    primary.padding = { 18, 9, 18, 9 };
    primary.shadow = C::orange;
    primary.shadowOpacity = 0.22;
    m_primary = new SurfaceButton(QString(), primary, this);
    m_primary->setObjectName(QStringLiteral("primary"));
    m_primary->setDefault(true);
    footer->addWidget(m_primary);
    outer->addLayout(footer);

    connect(m_skip, &QPushButton::clicked, this, &OnboardingSheet::finish);
    connect(m_back, &QPushButton::clicked, this, &OnboardingSheet::back);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingSheet::advance);
    // The icon is a pixmap already tinted with the theme colour, so a repaint alone would keep the
    // old tint. showPage() renders it again, and update() repaints the background.
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
        showPage();
        update();
    });
    showPage();
}

UserDefaults &OnboardingSheet::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// Brings every page-dependent widget in line with m_page, which must be a valid index because at()
// does not accept others. Whoever changes m_page has to call this afterwards.
void OnboardingSheet::showPage()
{
    const OnboardingPage &page = OnboardingPage::pages().at(m_page);
    m_eyebrow->setText(page.eyebrow.toUpper());
    // Rendering at the widget's device pixel ratio keeps the 40 by 40 icon sharp on scaled
    // displays.
    m_icon->setPixmap(
        SymbolImage::pixmap(page.symbol, QSize(40, 40), KovaTheme::color(C::orange), devicePixelRatioF()));
    m_title->setText(page.title);
    m_body->setText(page.body);
    m_shortcuts->setVisible(page.kind == OnboardingPage::Kind::shortcuts);
    m_back->setVisible(m_page > 0);
    m_primary->setText(page.cta);
    // The button's text differs in length from page to page, so the layout is told to ask for its
    // size again.
    m_primary->updateGeometry();
    m_dots->setPage(m_page);
}

// With four pages, indexes 0 to 2 move on by one and index 3 finishes, so m_page never runs past
// the table.
void OnboardingSheet::advance()
{
    if (m_page < int(OnboardingPage::pages().size()) - 1) {
        ++m_page;
        showPage();
    } else {
        finish();
    }
}

void OnboardingSheet::back()
{
    if (m_page > 0) {
        --m_page;
        showPage();
    }
}

// Callable from any page and more than once; only the first call has an effect.
void OnboardingSheet::finish()
{
    if (m_finished)
        return;
    // Set before accept(), so a close event that arrives while the dialog is closing, or later,
    // does not report and store a second time.
    m_finished = true;
    const int last = int(OnboardingPage::pages().size()) - 1;
    // The page decides the event, not the button used. With four pages, ending on index 0, 1 or 2
    // counts as skipped and ending on index 3 as completed, even when Skip was pressed there.
    AppAnalytics::capture(
        m_page < last ? AppAnalytics::Event::onboardingSkipped : AppAnalytics::Event::onboardingCompleted,
        { { QStringLiteral("onboarding_step"), m_page } });
    UserDefaults &store = defaults();
    store.setBool(kCompletedKey, true);
    int shortcutsPage = -1;
    for (int i = 0; i <= last && shortcutsPage < 0; ++i) {
        if (OnboardingPage::pages().at(i).kind == OnboardingPage::Kind::shortcuts)
            shortcutsPage = i;
    }
    // The switches are stored only if the shortcuts card is the current page or lies before it. A
    // user who skips on an earlier card leaves both hotkey settings as they were, instead of
    // having the preset values written. The first test covers a table without such a card.
    if (shortcutsPage >= 0 && m_page >= shortcutsPage) {
        store.setBool(QStringLiteral("kovaHotkeyNewRecordingEnabled"), m_quickRecord->toggle()->isChecked());
        store.setBool(QStringLiteral("kovaHotkeyScreenshotEnabled"), m_screenshotRow->toggle()->isChecked());
    }
    store.setBool(QStringLiteral("kovaHotkeyOnboardingShown"), true);
    accept();
}

void OnboardingSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The exchange sets the flag and returns its old value, so hiding and showing the sheet again
    // does not report it twice.
    if (!std::exchange(m_shownReported, true))
        AppAnalytics::capture(AppAnalytics::Event::onboardingShown);
}

void OnboardingSheet::closeEvent(QCloseEvent *event)
{
    // The window manager's close is "Skip": the sheet ends only through finish().
    if (!m_finished)
        finish();
    event->accept();
}

// Escape is swallowed because QDialog would answer it with reject(), which hides the sheet without
// going through finish().
void OnboardingSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Return with a modifier goes to QDialog. So does Enter on the keypad, which normally carries
    // the keypad modifier; QDialog then clicks the default button, which is the primary one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        m_primary->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OnboardingSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), KovaTheme::color(C::paneBackground));
}

} // namespace ombrix::app
