/*
 * Runs the dialog that leads through the permission steps, at most one at a time when opened
 * through present(). The permission stores are the source of truth: readStores() copies them into
 * m_state, render() draws everything from m_state, and each action ends by going through both
 * again. The primary button starts a coroutine for the current step, which moves on with
 * advance(). Finishing requires the screen grant; without it the dialog returns to the screen
 * step. The dialog may be closed during any wait, so coroutines check a QPointer before touching
 * it again.
 */
#include "settings/ui/PermissionsWalkthroughView.h"

#include "capture/ScreenCapturePermission.h"
#include "foundation/Detached.h"
#include "platform/DesktopSettings.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/SymbolImage.h"
#include "settings/SettingsLog.h"
#include "settings/SettingsViewState.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

using walkthrough::Grant;
using walkthrough::Tone;
using Step = PermissionsWalkthroughStep;

QColor wtWhite(qreal opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

// Every tone other than success gets the same orange, so a tone added later would look like a
// warning until it is given its own colour.
QColor wtToneColor(Tone tone)
{
    return tone == Tone::success ? QColor::fromRgbF(0.30f, 0.74f, 0.50f) : QColor::fromRgbF(0.961f, 0.306f, 0.0f);
}

QColor wtAccent()
{
    return app::KovaTheme::color(app::KovaTheme::Color::blue);
}

// Turns a colour into style sheet text: opaque white becomes "rgba(255,255,255,1)". The alpha is
// written as a fraction, not in the range 0 to 255.
QString wtCss(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Sizes are in pixels and not points, which fits a dialog of fixed size: a larger font resolution
// would otherwise push the text out of its place.
QFont wtFont(int pixels, bool semibold = false)
{
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return f;
}

QLabel *wtLabel(const QString &text, int pixels, bool semibold, qreal opacity, QWidget *parent, bool wrap = false)
{
    auto *l = new QLabel(text, parent);
    // Fixed to plain text, so a status detail that contains markup characters is shown as it is.
    l->setTextFormat(Qt::PlainText);
    l->setFont(wtFont(pixels, semibold));
    l->setWordWrap(wrap);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(wtCss(wtWhite(opacity))));
    return l;
}

QLabel *wtSymbol(const QString &name, int size, const QColor &tint, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    // The picture is made for the parent's pixel ratio, so it stays sharp on a scaled display;
    // without a parent the ratio is 1.
    l->setPixmap(app::SymbolImage::pixmap(name, QSize(size, size), tint, parent ? parent->devicePixelRatioF() : 1.0));
    return l;
}

// A tile of a colour with rounded corners, holding one widget centred.
class Tile final : public QWidget {
public:
    // The content may come with any parent. The tile takes it over, so it is deleted with the
    // tile.
    Tile(QSize size, QColor fill, qreal radius, QWidget *content, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill)
        , m_radius(radius)
    {
        setFixedSize(size);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(this);
        layout->addWidget(content, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

// The status card under the step's explanation.
class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Moved inward by half a pixel because a one-pixel pen is centred on its path: on a width
        // of 100 the path runs from 0.5 to 99.5 and the stroke fills 0 to 100. Without this its
        // outer half would be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, wtWhite(0.055));
        p.setPen(QPen(wtWhite(0.08), 1));
        p.drawPath(path);
    }
};

class Line final : public QWidget {
public:
    // Fixes the thin side at one pixel and leaves the length to the layout.
    Line(Qt::Orientation orientation, QWidget *parent)
        : QWidget(parent)
    {
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), wtWhite(0.08)); }
};

QPushButton *wtTextButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // QDialog would otherwise make a focused button its default for Return, while this dialog
    // sends that key to the primary button.
    b->setAutoDefault(false);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(wtFont(12, true));
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 8px; }"
                       "QPushButton:hover { color: %2; }"
                       "QPushButton:focus { color: white; text-decoration: underline; }")
            .arg(wtCss(wtWhite(0.58)), wtCss(wtWhite(0.85))));
    return b;
}

// Holds the dialog that present() opened. Being a QPointer it turns null when the dialog is
// deleted; the function-local static is created at the first call.
QPointer<PermissionsWalkthroughView> &openView()
{
    static QPointer<PermissionsWalkthroughView> view;
    return view;
}

} // namespace

WalkthroughStepRow::WalkthroughStepRow(PermissionsWalkthroughStep step, QWidget *parent)
    : QAbstractButton(parent)
    , m_step(step)
{
    setObjectName(QStringLiteral("walkthrough.step.") + PermissionsWalkthroughSteps::rawValue(step));
    setText(PermissionsWalkthroughSteps::shortTitle(step));
    // The row shows the short title, while screen readers get the full one.
    setAccessibleName(PermissionsWalkthroughSteps::title(step));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(wtFont(12, true));
}

QSize WalkthroughStepRow::sizeHint() const
{
    // Nine pixels above and below one line of text: a font height of 15 gives a row 33 high. The
    // width of 144 is what the 176-pixel list leaves after margins of 16 on both sides.
    return { 144, 18 + fontMetrics().height() };
}

void WalkthroughStepRow::present(bool current, bool available, Tone tone)
{
    m_current = current;
    m_tone = tone;
    // An unavailable step is disabled, which stops clicks and keyboard focus and makes
    // paintEvent() draw it faded.
    setEnabled(available);
    setAccessibleDescription(current ? QStringLiteral("Current step") : QString());
    update();
}

void WalkthroughStepRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.44);
    const QRectF r = QRectF(rect());
    // Focus gets a fainter fill than the current step, so keyboard users can see where they are
    // without taking it for the selection.
    if (m_current || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        p.fillPath(path, wtWhite(m_current ? 0.1 : 0.05));
    }
    const QColor ink = m_current ? wtWhite(1.0) : wtWhite(0.58);
    // x moves from left to right: the dot starts at 11, the icon is drawn at 11 + 16 + 1 = 28 and
    // the text at 27 + 23 = 50. In a row 144 wide that leaves 144 - 50 - 11 = 83 for the text.
    qreal x = 11;
    const qreal mid = r.height() / 2;
    p.setPen(QPen(wtWhite(0.16), 1));
    p.setBrush(wtToneColor(m_tone));
    p.drawEllipse(QRectF(x, mid - 4, 8, 8));
    x += 8 + 8;
    const QPixmap icon = app::SymbolImage::pixmap(
        PermissionsWalkthroughSteps::symbolName(m_step), QSize(13, 13), ink, devicePixelRatioF());
    p.drawPixmap(QPointF(x + 1, mid - 6.5), icon);
    x += 15 + 8;
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(x, 0, r.width() - x - 11, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

PermissionsWalkthroughView *PermissionsWalkthroughView::present(
    QWidget *parent, PermissionsWalkthroughServices services, PermissionsWalkthroughStep step)
{
    // An open dialog is moved to the requested step and brought forward. It keeps its own parent
    // and services, so those given to this call are not used.
    if (PermissionsWalkthroughView *open = openView()) {
        open->showStep(step);
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *view = new PermissionsWalkthroughView(std::move(services), step, parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Recorded before show(), so code that runs while the dialog appears already finds it through
    // current().
    openView() = view;
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

PermissionsWalkthroughView *PermissionsWalkthroughView::current()
{
    // Null when no walkthrough is open.
    return openView();
}

PermissionsWalkthroughView::PermissionsWalkthroughView(
    PermissionsWalkthroughServices services, PermissionsWalkthroughStep step, QWidget *parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    // These three stores are required and used later without checks. They are not owned and have
    // to outlive the dialog; the assertion works in debug builds only.
    Q_ASSERT(m_services.screen && m_services.accessibility && m_services.launchAtLogin);
    // The device query and desktop settings are optional, and the system's own are used when they
    // are not given.
    if (!m_services.devices)
        m_services.devices = capture::DeviceAccess::systemQuery();
    if (!m_services.desktopSettings)
        m_services.desktopSettings = &platform::DesktopSettings::system();
    m_state.step = step;
    // Asked once, since deviceAction() needs it later to decide whether there is a sound pane to
    // open.
    m_state.hasSoundSettings = m_services.desktopSettings->has(platform::DesktopSettings::Pane::sound);

    setObjectName(QStringLiteral("walkthrough"));
    setWindowTitle(walkthrough::headerTitle());
    // With a parent only its window is blocked; without one there is no window to attach to, so
    // the whole application is.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedSize(640, 520);
    setAttribute(Qt::WA_StyledBackground, false);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(12);
    QColor tileFill = wtAccent();
    tileFill.setAlphaF(0.8f);
    headerRow->addWidget(new Tile(QSize(36, 36), tileFill, 10,
                             wtSymbol(QStringLiteral("sparkles.rectangle.stack"), 18, Qt::white, this), header),
        0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(wtLabel(walkthrough::headerTitle(), 18, true, 1.0, header));
    QLabel *subtitle = wtLabel(walkthrough::headerSubtitle(), 12, false, 0.62, header, true);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    m_close = new QPushButton(header);
    m_close->setObjectName(QStringLiteral("walkthrough.close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setAutoDefault(false);
    m_close->setFixedSize(30, 30);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(app::SymbolImage::icon(QStringLiteral("xmark"), QSize(11, 11), wtWhite(0.62)));
    m_close->setIconSize(QSize(11, 11));
    m_close->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 9px; }"
                                          "QPushButton:hover, QPushButton:focus { background: %2; }")
                               .arg(wtCss(wtWhite(0.06)), wtCss(wtWhite(0.12))));
    headerRow->addWidget(m_close, 0, Qt::AlignTop);
    outer->addWidget(header);
    outer->addWidget(new Line(Qt::Horizontal, this));

    // Body: the step list beside the detail pane.
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *list = new QWidget(this);
    list->setFixedWidth(176);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(16, 16, 16, 16);
    listColumn->setSpacing(8);
    // One row per step, in the order of allCases(). The lambda takes the step by value, because
    // the loop variable is gone by the time of a click.
    for (Step s : PermissionsWalkthroughSteps::allCases()) {
        auto *row = new WalkthroughStepRow(s, list);
        listColumn->addWidget(row);
        m_rows.append(row);
        connect(row, &QAbstractButton::clicked, this, [this, s] { showStep(s); });
    }
    listColumn->addStretch(1);
    listColumn->addWidget(wtLabel(walkthrough::footnote(), 11, false, 0.46, list, true));
    body->addWidget(list);
    body->addWidget(new Line(Qt::Vertical, this));

    auto *detail = new QWidget(this);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(22, 22, 22, 22);
    detailColumn->setSpacing(18);
    auto *stepRow = new QHBoxLayout;
    stepRow->setSpacing(14);
    m_stepSymbol = new QLabel(detail);
    m_stepSymbol->setAlignment(Qt::AlignCenter);
    stepRow->addWidget(new Tile(QSize(44, 44), wtWhite(0.08), 12, m_stepSymbol, detail), 0, Qt::AlignTop);
    auto *stepTexts = new QVBoxLayout;
    stepTexts->setSpacing(6);
    // Title, explanation and status labels start empty, and render() fills them at the end of the
    // constructor.
    m_stepTitle = wtLabel(QString(), 17, true, 1.0, detail);
    m_stepTitle->setObjectName(QStringLiteral("walkthrough.title"));
    m_explanation = wtLabel(QString(), 12, false, 0.62, detail, true);
    m_explanation->setObjectName(QStringLiteral("walkthrough.explanation"));
    stepTexts->addWidget(m_stepTitle);
    stepTexts->addWidget(m_explanation);
    stepRow->addLayout(stepTexts, 1);
    detailColumn->addLayout(stepRow);
    auto *card = new Card(detail);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(14, 14, 14, 14);
    cardColumn->setSpacing(6);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_statusSymbol = new QLabel(card);
    m_statusSymbol->setFixedSize(14, 14);
    m_statusText = wtLabel(QString(), 12, true, 1.0, card);
    m_statusText->setObjectName(QStringLiteral("walkthrough.status"));
    statusRow->addWidget(m_statusSymbol);
    statusRow->addWidget(m_statusText, 1);
    cardColumn->addLayout(statusRow);
    m_statusDetail = wtLabel(QString(), 11, false, 0.54, card, true);
    m_statusDetail->setObjectName(QStringLiteral("walkthrough.detail"));
    m_statusDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardColumn->addWidget(m_statusDetail);
    detailColumn->addWidget(card);
    detailColumn->addStretch(1);
    body->addWidget(detail, 1);
    outer->addLayout(body, 1);
    outer->addWidget(new Line(Qt::Horizontal, this));

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    m_back = new QPushButton(this);
    m_back->setObjectName(QStringLiteral("walkthrough.back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setAutoDefault(false);
    m_back->setFixedSize(34, 32);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setIconSize(QSize(12, 12));
    footer->addWidget(m_back);
    m_skip = wtTextButton(QStringLiteral("Skip for now"), QStringLiteral("walkthrough.skip"), this);
    footer->addWidget(m_skip);
    // Qt reads a single & in a button text as a shortcut mark, so it is doubled to show one. The
    // accessible name is set by hand with a single one.
    m_relaunch = wtTextButton(QStringLiteral("Quit && Reopen"), QStringLiteral("walkthrough.relaunch"), this);
    m_relaunch->setAccessibleName(QStringLiteral("Quit & Reopen"));
    footer->addWidget(m_relaunch);
    footer->addStretch(1);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("walkthrough.primary"));
    m_primary->setAutoDefault(false);
    m_primary->setCursor(Qt::PointingHandCursor);
    m_primary->setFixedHeight(32);
    m_primary->setFont(wtFont(12, true));
    m_primary->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 9px;"
                       " padding: 0 16px; }"
                       "QPushButton:disabled { color: %2; background: %3; }"
                       "QPushButton:focus { border: 1px solid %4; }")
            .arg(wtCss(wtAccent()), wtCss(wtWhite(0.8)),
                wtCss(QColor(wtAccent().red(), wtAccent().green(), wtAccent().blue(), 140)), wtCss(wtWhite(0.7))));
    // The layout lies inside the button, so the spinner is drawn over its left part. QPushButton
    // does not make room for it; render() does, by padding the title.
    auto *spinnerHolder = new QHBoxLayout(m_primary);
    spinnerHolder->setContentsMargins(10, 0, 0, 0);
    m_spinner = new app::BusySpinner(12, m_primary);
    m_spinner->setColor(Qt::white);
    spinnerHolder->addWidget(m_spinner, 0, Qt::AlignVCenter | Qt::AlignLeft);
    spinnerHolder->addStretch(1);
    footer->addWidget(m_primary);
    outer->addLayout(footer);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_back, &QPushButton::clicked, this, &PermissionsWalkthroughView::goBack);
    // Skipping is the same as advancing. It grants nothing, and finishWalkthrough() still asks for
    // the screen grant at the end.
    connect(m_skip, &QPushButton::clicked, this, &PermissionsWalkthroughView::advance);
    connect(
        m_relaunch, &QPushButton::clicked, m_services.screen, &capture::ScreenCapturePermission::relaunchApplication);
    connect(m_primary, &QPushButton::clicked, this, &PermissionsWalkthroughView::performPrimaryAction);

    // A change of either grant may finish the walkthrough; a request started anywhere
    // makes the primary button wait.
    connect(m_services.screen, &capture::ScreenCapturePermission::statusChanged, this, [this] {
        readStores();
        render();
        // Compared with the last known value, so a signal that leaves the grant as it was, such as
        // a change between two ungranted states, redraws but does not try to finish.
        const bool granted = m_state.screen == Grant::granted;
        if (granted != m_screenGranted) {
            m_screenGranted = granted;
            finishIfScreenReady();
        }
    });
    connect(m_services.screen, &capture::ScreenCapturePermission::isRequestingChanged, this, [this] {
        readStores();
        render();
    });
    connect(m_services.accessibility, &capture::AccessibilityPermission::statusChanged, this, [this] {
        readStores();
        render();
        // The same comparison for accessibility. It closes the dialog only if the screen step is
        // showing and its grant is there, as finishIfScreenReady() checks.
        const bool granted = m_state.accessibility == Grant::granted;
        if (granted != m_accessibilityGranted) {
            m_accessibilityGranted = granted;
            finishIfScreenReady();
        }
    });
    connect(m_services.launchAtLogin, &LoginItemControl::changed, this, [this] {
        readStores();
        render();
    });

    // Takes the starting values without trying to finish, so a dialog opened with everything
    // granted still appears. The first attempt is left to appearTask().
    readStores();
    m_screenGranted = m_state.screen == Grant::granted;
    m_accessibilityGranted = m_state.accessibility == Grant::granted;
    render();
}

PermissionsWalkthroughView::~PermissionsWalkthroughView()
{
    // Cleared here because the QPointer would still point to this object while the base classes
    // are being destroyed. The comparison leaves another dialog's entry alone.
    if (openView() == this)
        openView() = nullptr;
}

// Copies the stores' present values without asking the system again, which is the work of their
// refresh() methods. Microphone and camera are missing because their answers come from separate
// checks.
void PermissionsWalkthroughView::readStores()
{
    m_state.screen = m_services.screen->status();
    m_state.screenRequesting = m_services.screen->isRequesting();
    m_state.accessibility = m_services.accessibility->status();
    m_state.loginEnabled = m_services.launchAtLogin->isEnabled();
    m_state.loginNeedsApproval = m_services.launchAtLogin->needsApproval();
}

// Changes the step and redraws without testing whether the step is available; rows for unavailable
// steps are disabled before they can be clicked.
void PermissionsWalkthroughView::showStep(PermissionsWalkthroughStep step)
{
    m_state.step = step;
    render();
}

// Draws the whole dialog from m_state, so each change of state has to be followed by a call to it.
// It does not read the stores, which is why readStores() goes first wherever a grant may have
// changed.
void PermissionsWalkthroughView::render()
{
    const Step step = m_state.step;
    for (WalkthroughStepRow *row : m_rows) {
        row->present(row->step() == step, walkthrough::isStepAvailable(m_state, row->step()),
            walkthrough::stepTone(m_state, row->step()));
    }
    m_stepSymbol->setPixmap(app::SymbolImage::pixmap(
        PermissionsWalkthroughSteps::symbolName(step), QSize(20, 20), Qt::white, devicePixelRatioF()));
    m_stepTitle->setText(PermissionsWalkthroughSteps::title(step));
    m_explanation->setText(walkthrough::explanation(step));
    const walkthrough::StepStatus status = walkthrough::stepStatus(m_state, step);
    m_statusSymbol->setPixmap(
        app::SymbolImage::pixmap(status.symbol, QSize(14, 14), wtToneColor(status.tone), devicePixelRatioF()));
    m_statusText->setText(status.text);
    m_statusDetail->setText(status.detail);
    // An empty detail is hidden, so the card does not keep a blank line for it.
    m_statusDetail->setVisible(!status.detail.isEmpty());

    const bool hasPrevious = walkthrough::previousStep(step).has_value();
    m_back->setEnabled(hasPrevious);
    // The icon carries its own colour, so it is rebuilt dimmer when there is no step to go back
    // to.
    m_back->setIcon(app::SymbolImage::icon(
        QStringLiteral("chevron.left"), QSize(12, 12), hasPrevious ? wtWhite(0.62) : wtWhite(0.24)));
    m_back->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 9px; }"
                                         "QPushButton:focus { background: %2; }")
                              .arg(wtCss(wtWhite(0.055)), wtCss(wtWhite(0.12))));
    m_skip->setVisible(walkthrough::offersSkip(step));
    m_relaunch->setVisible(walkthrough::offersRelaunch(m_state));
    const QString title = walkthrough::primaryButtonTitle(m_state);
    const bool waiting = !walkthrough::isPrimaryEnabled(m_state);
    // The leading blanks shift the title to the right of the spinner while the button waits.
    m_primary->setText(waiting ? QStringLiteral("     ") + title : title);
    // Set without the blanks, so a screen reader gets the plain title in both cases.
    m_primary->setAccessibleName(title);
    m_primary->setEnabled(!waiting);
    m_spinner->setVisible(waiting);
    update();
    Q_EMIT stateChanged();
}

void PermissionsWalkthroughView::paintEvent(QPaintEvent *)
{
    // Edge to edge in the walkthrough's own colours, whatever the theme.
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.11f));
}

void PermissionsWalkthroughView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but the checks should start on the first showing only.
    if (!m_appeared) {
        m_appeared = true;
        // On the next turn, so that whoever presented it has connected to it first.
        QTimer::singleShot(0, this, &PermissionsWalkthroughView::refreshOnAppear);
    }
}

void PermissionsWalkthroughView::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad arrives with the keypad modifier and counts as plain. With Ctrl,
    // Shift or Alt the key goes on to QDialog.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        if (m_primary->isEnabled())
            performPrimaryAction();
        // The key is used up even while the primary button is disabled, so QDialog does not act on
        // it during a wait.
        return;
    }
    // Escape rejects, as the close button does.
    QDialog::keyPressEvent(event);
}

// Starts two independent tasks: the device checks, and the screen refresh that may finish the
// walkthrough. Neither waits for the other, so one slow answer does not hold up the rest.
void PermissionsWalkthroughView::refreshOnAppear()
{
    startDetached(refreshDevices(), lcSettings(), QStringLiteral("device check"));
    m_services.launchAtLogin->refresh();
    startDetached(appearTask(), lcSettings(), QStringLiteral("walkthrough refresh"));
}

QCoro::Task<void> PermissionsWalkthroughView::appearTask()
{
    // Closing the dialog does not stop the coroutine, so this pointer tells afterwards whether the
    // members still exist.
    QPointer<PermissionsWalkthroughView> alive(this);
    capture::ScreenCapturePermission *screen = m_services.screen;
    QCoro::Task<void> refreshing = screen->refresh();
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    m_services.accessibility->refresh();
    readStores();
    // The known grants are brought up to date here, so a later signal with the same values is not
    // taken for a change. The attempt to finish is then made directly below.
    m_screenGranted = m_state.screen == Grant::granted;
    m_accessibilityGranted = m_state.accessibility == Grant::granted;
    render();
    // If everything needed was granted before the dialog opened at the screen step, it closes here
    // without a click.
    finishIfScreenReady();
}

QCoro::Task<void> PermissionsWalkthroughView::refreshDevices()
{
    QPointer<PermissionsWalkthroughView> alive(this);
    ++m_running;
    // An empty value stands for a check that has not answered. The old answers are cleared and
    // drawn first, so they do not pass for current ones.
    m_state.microphone.reset();
    m_state.camera.reset();
    render();
    // The two questions go to workers side by side; the dialog keeps painting.
    capture::DeviceAccess::Query query = m_services.devices;
    QCoro::Task<capture::DeviceAccessState> microphone
        = capture::DeviceAccess::check(capture::DeviceAccess::Kind::microphone, query);
    QCoro::Task<capture::DeviceAccessState> camera
        = capture::DeviceAccess::check(capture::DeviceAccess::Kind::camera, query);
    // Both checks exist before the first wait, so awaiting them in turn takes about as long as the
    // slower one and not the sum.
    const capture::DeviceAccessState microphoneState = co_await std::move(microphone);
    const capture::DeviceAccessState cameraState = co_await std::move(camera);
    // When the dialog is gone its counter is gone too, so leaving without lowering it is right.
    if (!alive)
        co_return;
    --m_running;
    m_state.microphone = microphoneState;
    m_state.camera = cameraState;
    render();
}

// The button and the Return key both come here. The state is checked again, so a second press
// during a running action starts nothing.
void PermissionsWalkthroughView::performPrimaryAction()
{
    if (!walkthrough::isPrimaryEnabled(m_state))
        return;
    startDetached(primaryAction(), lcSettings(), QStringLiteral("walkthrough step"));
}

// Sends the current step to its action. The step is read once at the start, so moving to another
// row during a wait does not change which action runs.
QCoro::Task<void> PermissionsWalkthroughView::primaryAction()
{
    switch (m_state.step) {
    case Step::screen: {
        QCoro::Task<void> acting = screenAction();
        co_await std::move(acting);
        co_return;
    }
    case Step::accessibility:
        // Nothing to ask for: X11 gives it to every client.
        advance();
        co_return;
    case Step::microphone: {
        QCoro::Task<void> acting = deviceAction(capture::DeviceAccess::Kind::microphone);
        co_await std::move(acting);
        co_return;
    }
    case Step::camera: {
        QCoro::Task<void> acting = deviceAction(capture::DeviceAccess::Kind::camera);
        co_await std::move(acting);
        co_return;
    }
    case Step::startup:
        enableOpenAtLogin();
        co_return;
    // The last action does not advance but tries to finish, which leads back to the screen step if
    // that grant is absent.
    case Step::sharing:
        finishWalkthrough();
        co_return;
    }
}

QCoro::Task<void> PermissionsWalkthroughView::screenAction()
{
    // Already granted, so there is nothing to request; advance() will finish the walkthrough from
    // this step.
    if (m_state.screen == Grant::granted) {
        advance();
        co_return;
    }
    QPointer<PermissionsWalkthroughView> alive(this);
    capture::ScreenCapturePermission *screen = m_services.screen;
    ++m_running;
    // Set and drawn before the request, so the button shows the wait while the system asks the
    // user.
    m_state.isWorking = true;
    render();
    QCoro::Task<void> requesting = screen->request();
    co_await std::move(requesting);
    if (!alive)
        co_return;
    // The request gives no result of its own, so the status is asked for again and read from the
    // store below.
    QCoro::Task<void> refreshing = screen->refresh();
    co_await std::move(refreshing);
    // Each wait is a new chance for the dialog to close, so the check has to be repeated after the
    // second one.
    if (!alive)
        co_return;
    --m_running;
    m_state.isWorking = false;
    // The statusChanged handler may have finished the walkthrough during the wait. The advance()
    // below then does no harm, since finishWalkthrough() returns once m_finished is set.
    readStores();
    render();
    // No settings pane grants X11 access: without a display the step just stays.
    if (m_state.screen == Grant::granted)
        advance();
}

// Handles the microphone and camera steps alike: clear the old answer, check again, then advance
// if the device is ready. Otherwise the step stays, with the new answer on show.
QCoro::Task<void> PermissionsWalkthroughView::deviceAction(capture::DeviceAccess::Kind kind)
{
    QPointer<PermissionsWalkthroughView> alive(this);
    const bool microphone = kind == capture::DeviceAccess::Kind::microphone;
    ++m_running;
    m_state.isWorking = true;
    (microphone ? m_state.microphone : m_state.camera).reset();
    render();
    // Asked afresh: the user may have plugged one in or fixed the access meanwhile.
    QCoro::Task<capture::DeviceAccessState> checking = capture::DeviceAccess::check(kind, m_services.devices);
    const capture::DeviceAccessState access = co_await std::move(checking);
    if (!alive)
        co_return;
    --m_running;
    // The wait ends and the answer is stored before render(), so the button and the status text
    // change together.
    m_state.isWorking = false;
    (microphone ? m_state.microphone : m_state.camera) = access;
    render();
    if (access == capture::DeviceAccessState::ready) {
        advance();
        co_return;
    }
    // The sound settings are where a microphone is chosen, unmuted or its server found.
    if (microphone && m_state.hasSoundSettings)
        m_services.desktopSettings->open(platform::DesktopSettings::Pane::sound);
}

// Runs straight through without waiting. Two cases are settled before anything is changed: an
// entry awaiting approval opens the system's settings, and one already enabled just advances.
void PermissionsWalkthroughView::enableOpenAtLogin()
{
    LoginItemControl *login = m_services.launchAtLogin;
    // The user may have changed the entry outside the application, so it is read again before
    // deciding.
    login->refresh();
    readStores();
    if (m_state.loginNeedsApproval) {
        login->openLoginItemsSettings();
        render();
        return;
    }
    if (m_state.loginEnabled) {
        advance();
        return;
    }
    m_state.isWorking = true;
    render();
    login->setEnabled(true);
    m_state.isWorking = false;
    // Judged by what the control reports after the call, not by the request: approval still needed
    // opens the settings, enabled advances, and anything else stays on the step.
    readStores();
    render();
    if (m_state.loginNeedsApproval)
        login->openLoginItemsSettings();
    else if (m_state.loginEnabled)
        advance();
}

// The step is part of the condition, so a grant that arrives while the user reads a later step
// does not close the dialog.
void PermissionsWalkthroughView::finishIfScreenReady()
{
    if (m_state.step == Step::screen && m_state.screen == Grant::granted)
        finishWalkthrough();
}

// The single way to complete. It reports true and accepts with the screen grant, or reports false
// and returns to the screen step, where the dialog stays open and can be finished later.
void PermissionsWalkthroughView::finishWalkthrough()
{
    if (m_finished)
        return;
    if (m_state.screen == Grant::granted) {
        // Once: the stores may announce again before the closed dialog goes.
        m_finished = true;
        // Sent before accept(), so listeners hear of it while the dialog is still open.
        Q_EMIT completionRecorded(true);
        accept();
        return;
    }
    Q_EMIT completionRecorded(false);
    showStep(Step::screen);
}

// From a granted screen step this finishes at once, without visiting the remaining steps.
// Otherwise it goes to the next step, and after the last one it tries to finish.
void PermissionsWalkthroughView::advance()
{
    if (m_state.step == Step::screen && m_state.screen == Grant::granted) {
        finishWalkthrough();
        return;
    }
    if (const std::optional<Step> next = walkthrough::nextStep(m_state.step))
        showStep(*next);
    else
        finishWalkthrough();
}

// Does nothing on the first step, where render() has also disabled the button.
void PermissionsWalkthroughView::goBack()
{
    if (const std::optional<Step> previous = walkthrough::previousStep(m_state.step))
        showStep(*previous);
}

} // namespace ombrix::settings::ui
