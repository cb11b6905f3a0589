/*
 * Builds the editor's transport row and keeps it in step with the screen state and, when the
 * screen has one, the export controller. Small free functions turn task counts and stored
 * permissions into texts and faces, which the nested widgets paint in theme colours. Clicks go to
 * the state or the screen, and their change signals come back to the update and refresh methods,
 * which set the buttons. The task tray popover is tied to the screen's showingTaskTray flag both
 * ways: the flag opens and hides it, and its Hide event clears the flag.
 */
#include "editor/screen/TransportBar.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSlot.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "export/ExportController.h"
#include "library/RecordingMeta.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace ombrix::editor {

namespace {

using app::KovaTheme::Color;

QColor barColor(Color color)
{
    return app::KovaTheme::color(color);
}

} // namespace

// A task at any other stage is left out here but still counts in the total, which updateTasks()
// takes from the list's size. Two queued tasks, one running and one at another stage give 3 active
// of 4.
int activeTaskCount(const QList<exporting::ExportTask> &tasks)
{
    using Stage = exporting::ExportTask::Stage::Case;
    int active = 0;
    for (const exporting::ExportTask &task : tasks)
        if (task.stage.kind == Stage::queued || task.stage.kind == Stage::running)
            ++active;
    return active;
}

// The total matters only once nothing is active: (2, 5) gives "2 running" and drops the 5, while
// (0, 5) gives "5 done".
QString taskTrayLabelText(int active, int total)
{
    return active > 0 ? QStringLiteral("%1 running").arg(active) : QStringLiteral("%1 done").arg(total);
}

QString taskTrayToolTip(int active)
{
    if (active <= 0)
        return QStringLiteral("Recent exports");
    return QStringLiteral("%1 export%2 running").arg(active).arg(active == 1 ? QString() : QStringLiteral("s"));
}

// Uses the same active > 0 test as the label and the tooltip, so text, colour and pulse change
// together. The pulse flag is only a wish: updatePulse() also wants the button visible.
TaskTrayFace taskTrayFace(int active)
{
    if (active > 0)
        return { QStringLiteral("arrow.triangle.2.circlepath"), Color::green, true };
    return { QStringLiteral("tray.full"), Color::textSecondary, false };
}

// Presence decides, not content: a stored value of blanks still wins, as an empty string. A stored
// " View " comes back as "view".
std::optional<QString> shareMenuPermission(
    const std::optional<QString> &storedPermission, const std::optional<QString> &lastHostedPermission)
{
    if (storedPermission)
        return storedPermission->trimmed().toLower();
    return lastHostedPermission;
}

QString shareMenuToolTip(bool hasShare)
{
    return hasShare ? QStringLiteral("Update the share, change access, or export to file")
                    : QStringLiteral("Create a share link, change access, or export to file");
}

// Play or pause: the symbol in the panel colour on a primary-text rounded square.
class TransportBar::PlayButton final : public QAbstractButton {
public:
    explicit PlayButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("transport.play"));
        // The widget is larger than the square it draws, 42 by 38 around 34 by 30, because a
        // widget can't paint outside its own rectangle and the shadow needs the room.
        setFixedSize(34 + 2 * kShadowMargin, 30 + 2 * kShadowMargin);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // The tooltip and the accessible name tell what a click will do, not what is happening now, so
    // they read "Pause" while playing.
    void setPlaying(bool playing)
    {
        m_playing = playing;
        const QString name = playing ? tr("Pause") : tr("Play");
        setToolTip(name);
        setAccessibleName(name);
        update();
    }
    bool playing() const { return m_playing; }

protected:
    static constexpr int kShadowMargin = 4;
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Sits one pixel above the centre to leave more room below: the body ends at y 33, and the
        // widest shadow ring, 2 lower and 2.1 wider, ends at 37.1, inside the height of 38.
        const QRectF body(kShadowMargin, kShadowMargin - 1, 34, 30);
        // A soft shadow, black at 16 %, 2 below.
        for (int i = 3; i >= 1; --i) {
            // Three rings, grown by 2.1, 1.4 and 0.7, overlap. Each has a third of the alpha,
            // int(255 * 0.16 / 3) = 13, so the shadow is densest where all three lie and thins out
            // towards its edge.
            QPainterPath shadow;
            const QRectF ring = body.translated(0, 2).adjusted(-i * 0.7, -i * 0.7, i * 0.7, i * 0.7);
            shadow.addRoundedRect(ring, 9 + i * 0.7, 9 + i * 0.7);
            painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.16 / 3)));
        }
        QPainterPath shape;
        shape.addRoundedRect(body, 9, 9);
        QColor fill = barColor(Color::textPrimary);
        if (isDown())
            fill = app::withOpacity(fill, 0.8);
        painter.fillPath(shape, fill);
        drawEditorSymbol(painter, m_playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 12,
            barColor(Color::paneBackground), body.center(), devicePixelRatioF());
    }

private:
    bool m_playing = false;
};

// Jump to start: the symbol in the secondary colour on the control fill, outlined.
class TransportBar::JumpButton final : public QAbstractButton {
public:
    explicit JumpButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("transport.jumpToStart"));
        setFixedSize(30, 30);
        setToolTip(tr("Jump to start"));
        setAccessibleName(tr("Jump to start"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel pen is centred on the path, so an inset of 0.25 makes it cover 0 to 0.5;
        // without the inset its outer half would be cut off.
        const QRectF body = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath shape;
        shape.addRoundedRect(body, 8, 8);
        painter.fillPath(shape, isDown() ? barColor(Color::fillStrong) : barColor(Color::glassFill));
        QPen outline(app::withOpacity(barColor(Color::border), 0.45));
        outline.setWidthF(0.5);
        painter.setPen(outline);
        painter.drawPath(shape);
        drawEditorSymbol(painter, QStringLiteral("backward.end.fill"), 10, barColor(Color::textSecondary),
            body.center(), devicePixelRatioF());
    }
};

// The recent tasks button: the activity symbol (pulsing while work runs), the count
// and a chevron, on the toolbar chip surface, highlighted while work runs.
class TransportBar::TrayButton final : public QAbstractButton {
public:
    explicit TrayButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("transport.taskTray"));
        setFont(editorFont(12, QFont::DemiBold));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A loop count of -1 runs until stopped, and each step repaints the button. updatePulse()
        // therefore has to stop it whenever no pulse is wanted.
        m_pulse = new QVariantAnimation(this);
        m_pulse->setStartValue(0.0);
        m_pulse->setEndValue(1.0);
        m_pulse->setDuration(1200);
        m_pulse->setLoopCount(-1);
        connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void setCounts(int active, int total)
    {
        m_active = active;
        setText(taskTrayLabelText(active, total));
        setToolTip(taskTrayToolTip(active));
        setAccessibleName(text());
        // The size policy is fixed, so the button's width comes from sizeHint(), which depends on
        // the text just set. Without this call the layout would keep the width of the old label.
        updateGeometry();
        updatePulse();
        update();
    }
    bool isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Adds up the steps paintEvent() takes from left to right: margin, symbol, gap, text, gap,
        // chevron, margin. The fixed parts make 47, so a text 60 wide gives 107. Change both
        // places together or the chevron will run off its place.
        const int width = 9 + 11 + 5 + metrics.horizontalAdvance(text()) + 5 + 8 + 9;
        return { width, std::max(metrics.height(), 11) + 10 };
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QAbstractButton::showEvent(event);
        // updateTasks() sets the counts before it shows the button, so on a first task
        // updatePulse() finds the button hidden and does nothing; the animation starts here
        // instead.
        updatePulse();
    }
    void hideEvent(QHideEvent *event) override
    {
        QAbstractButton::hideEvent(event);
        // By now isVisible() is false, so this stops the animation and its repaints, even with
        // tasks still active.
        updatePulse();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = m_active > 0;
        const TaskTrayFace face = taskTrayFace(m_active);
        paintTintedCardSurface(painter, rect(), active, std::nullopt, 7);
        const QColor tint = barColor(face.color);
        qreal x = 9;
        const qreal mid = height() / 2.0;
        QColor symbolTint = tint;
        if (isPulsing()) {
            // Eases between full and 35 % and back once a cycle.
            const double phase = m_pulse->currentValue().toDouble();
            // The cosine is 1 at phase 0 and 1 and -1 at phase 0.5, so the opacity goes 1, 0.35,
            // 1. It ends a cycle where the next begins, so the loop shows no jump.
            symbolTint = app::withOpacity(tint, 0.35 + 0.65 * (0.5 + 0.5 * std::cos(phase * 2 * M_PI)));
        }
        drawEditorSymbol(painter, face.symbol, 11, symbolTint, QPointF(x + 5.5, mid), devicePixelRatioF());
        x += 11 + 5;
        painter.setFont(font());
        painter.setPen(tint);
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += textWidth + 5;
        drawEditorSymbol(painter, QStringLiteral("chevron.down"), 8, app::withOpacity(tint, 0.7), QPointF(x + 4, mid),
            devicePixelRatioF());
    }

private:
    void updatePulse()
    {
        // Acts only when the wanted state differs from the running one, so the frequent task
        // updates leave a pulse under way at its current phase.
        const bool run = taskTrayFace(m_active).pulses && isVisible();
        if (run && m_pulse->state() != QAbstractAnimation::Running)
            m_pulse->start();
        else if (!run && m_pulse->state() == QAbstractAnimation::Running)
            m_pulse->stop();
    }

    int m_active = 0;
    QVariantAnimation *m_pulse = nullptr;
};

// The strip's trailing edge fading into the panel; takes no pointer input.
class TransportBar::EdgeFade final : public QWidget {
public:
    explicit EdgeFade(QWidget *parent)
        : QWidget(parent)
    {
        // The fade lies on top of the strip, so without this it would catch the clicks meant for
        // the tools under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(kToolbarFadeWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor panel = barColor(Color::paneBackground);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0, app::withOpacity(panel, 0));
        gradient.setColorAt(1, panel);
        painter.fillRect(rect(), gradient);
    }
};

TransportBar::TransportBar(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("transportBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_play = new PlayButton(this);
    connect(m_play, &QAbstractButton::clicked, this, [this] { togglePlayback(m_screen.state()); });
    row->addWidget(m_play, 0, Qt::AlignVCenter);
    m_jump = new JumpButton(this);
    connect(m_jump, &QAbstractButton::clicked, this, [this] { jumpToStart(m_screen.state()); });
    row->addWidget(m_jump, 0, Qt::AlignVCenter);

    // The editing toolbar scrolls sideways, without bars, in what is left of the row.
    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("transport.toolbarStrip"));
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_strip->viewport()->setAutoFillBackground(false);
    m_strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_toolbar = new EditorSlot(QStringLiteral("transport.toolbar"));
    // The scroll area becomes the owner of the slot, which was made without a parent. setWidget()
    // also turns on the page's background fill, so the call that turns it off has to come after.
    m_strip->setWidget(m_toolbar);
    // The scroll area paints its page by default; the strip lies on the panel.
    m_toolbar->setAutoFillBackground(false);
    m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The fade isn't part of the row's layout; eventFilter() places it whenever the strip is moved
    // or resized.
    m_strip->installEventFilter(this);
    row->addWidget(m_strip, 1);
    m_fade = new EdgeFade(this);

    m_tray = new TrayButton(this);
    connect(
        m_tray, &QAbstractButton::clicked, this, [this] { m_screen.setShowingTaskTray(!m_screen.showingTaskTray()); });
    row->addWidget(m_tray, 0, Qt::AlignVCenter);
    // A place starts hidden because the layout skips hidden widgets along with their spacing, so
    // an empty one leaves no gap. The matching setter shows it when it gets a widget and hides it
    // again on null.
    const auto makePlace = [this, row](const QString &name) {
        auto *place = new EditorSlot(name, this);
        place->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        place->hide();
        row->addWidget(place, 0, Qt::AlignVCenter);
        return place;
    };
    m_more = makePlace(QStringLiteral("transport.more"));
    m_aspect = makePlace(QStringLiteral("transport.aspect"));
    m_share = makePlace(QStringLiteral("transport.share"));

    EditorState &state = m_screen.state();
    connect(&state, &EditorState::isPlayingChanged, this, &TransportBar::updatePlayButton);
    connect(&m_screen, &EditorScreenState::showingTaskTrayChanged, this, &TransportBar::updateTrayPopover);
    // The four refreshes from here on serve the tooltip, since the answer of hasShare() may change
    // with them. The enabled state depends on the exporter, whose signals are connected in
    // bindExporter().
    connect(&m_screen, &EditorScreenState::metaChanged, this, &TransportBar::refreshShareMenu);
    connect(&m_screen, &EditorScreenState::takeChanged, this, &TransportBar::refreshShareMenu);
    connect(&m_screen, &EditorScreenState::rememberedHostedShareTokenChanged, this, &TransportBar::refreshShareMenu);
    connect(&m_screen, &EditorScreenState::clearedHostedShareTokensChanged, this, &TransportBar::refreshShareMenu);
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
            // Colours are looked up while painting, so a repaint is enough to take on the new
            // appearance. The search is recursive and so reaches the widgets placed in the slots
            // too.
            const auto children = findChildren<QWidget *>();
            for (QWidget *child : children)
                child->update();
        });
    bindExporter();
    // The signals report later changes only, so the current state is read once here, after every
    // widget the updates touch has been made.
    updatePlayButton();
    updateTasks();
    refreshShareMenu();
}

TransportBar::~TransportBar()
{
    // The popover is a child and would otherwise go with the QWidget base, after this class's
    // members. Deleting it here does it while they still exist; a null pointer is harmless.
    delete m_trayPopover.data();
}

void TransportBar::bindExporter()
{
    // Runs once, from the constructor, so the screen needs its exporter before the bar is made.
    // With none, the readers below treat the task list as empty and no export as running.
    exporting::ExportController *exporter = m_screen.exporter();
    if (!exporter)
        return;
    connect(exporter, &exporting::ExportController::tasksChanged, this, &TransportBar::updateTasks);
    connect(exporter, &exporting::ExportController::stateChanged, this, &TransportBar::refreshShareMenu);
}

void TransportBar::setToolbar(QWidget *toolbar)
{
    m_toolbar->setContent(toolbar);
}

void TransportBar::setMoreMenu(QWidget *menu)
{
    m_more->setContent(menu);
    m_more->setVisible(menu != nullptr);
}

void TransportBar::setAspectMenu(QWidget *menu)
{
    m_aspect->setContent(menu);
    m_aspect->setVisible(menu != nullptr);
    if (menu)
        menu->setToolTip(QStringLiteral("Export aspect ratio"));
}

void TransportBar::setShareMenu(QWidget *menu, std::function<bool()> hasShare)
{
    m_share->setContent(menu);
    m_share->setVisible(menu != nullptr);
    // Replaced on each call, even when left out: a menu set without a question makes hasShare()
    // false from then on.
    m_hasShare = std::move(hasShare);
    refreshShareMenu();
}

std::optional<QString> TransportBar::currentSharePermission() const
{
    // A null result means no last share and becomes an empty optional, so with no stored
    // permission either the answer is empty.
    const exporting::ExportController::LastHostedShare *last = m_screen.lastHostedShareOfTake();
    return shareMenuPermission(
        m_screen.shareRecord().hostedSharePermission, last ? last->permission : std::optional<QString>());
}

bool TransportBar::hasShare() const
{
    // No question given counts as no share. The test comes first because calling an empty
    // std::function throws.
    return m_hasShare && m_hasShare();
}

void TransportBar::refreshShareMenu()
{
    const exporting::ExportController *exporter = m_screen.exporter();
    const bool exporting = exporter && exporter->state().kind == exporting::ExportController::State::Case::exporting;
    // Set on the place alone, since Qt disables a widget's children with it. The tooltip below
    // goes to both the place and its content.
    m_share->setEnabled(!exporting);
    const QString tip = shareMenuToolTip(hasShare());
    m_share->setToolTip(tip);
    if (QWidget *menu = m_share->content())
        menu->setToolTip(tip);
}

QAbstractButton *TransportBar::playButton() const
{
    return m_play;
}

QAbstractButton *TransportBar::jumpButton() const
{
    return m_jump;
}

QAbstractButton *TransportBar::taskTrayButton() const
{
    return m_tray;
}

bool TransportBar::isTaskTrayPulsing() const
{
    return m_tray->isPulsing();
}

QWidget *TransportBar::shareMenuPlace() const
{
    return m_share;
}

QWidget *TransportBar::moreMenuPlace() const
{
    return m_more;
}

QWidget *TransportBar::aspectMenuPlace() const
{
    return m_aspect;
}

void TransportBar::updatePlayButton()
{
    m_play->setPlaying(m_screen.state().isPlaying());
}

void TransportBar::updateTasks()
{
    const exporting::ExportController *exporter = m_screen.exporter();
    const QList<exporting::ExportTask> tasks = exporter ? exporter->tasks() : QList<exporting::ExportTask>();
    // An empty list hides the button, and a hidden button can't anchor a popover, so the showing
    // flag is cleared with it. Otherwise the flag would stay set with nothing on screen.
    m_tray->setCounts(activeTaskCount(tasks), int(tasks.size()));
    m_tray->setVisible(!tasks.isEmpty());
    if (tasks.isEmpty() && m_screen.showingTaskTray())
        m_screen.setShowingTaskTray(false);
}

void TransportBar::setTaskTrayFactory(TrayFactory factory)
{
    // A popover already built keeps the content of the earlier factory; the new one is used the
    // next time one is built. An empty factory hides the popover.
    m_trayFactory = std::move(factory);
    updateTrayPopover();
}

QWidget *TransportBar::taskTrayPopover() const
{
    return m_trayPopover;
}

void TransportBar::updateTrayPopover()
{
    // All three are needed: the flag asks for the popover, the factory fills it, and the button
    // gives the position.
    const bool wanted = m_screen.showingTaskTray() && m_trayFactory && m_tray->isVisible();
    if (!wanted) {
        if (m_trayPopover)
            m_trayPopover->hide();
        return;
    }
    if (!m_trayPopover) {
        auto *popover = new QFrame(this, Qt::Popup);
        popover->setObjectName(QStringLiteral("transport.taskTrayPopover"));
        // Closing deletes the popover, and a mere hide does so through eventFilter(). The QPointer
        // then turns null, so a later opening builds new content from the factory.
        popover->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(popover);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_trayFactory(popover));
        popover->installEventFilter(this);
        m_trayPopover = popover;
    }
    // Above the button, its trailing edge at the button's.
    m_trayPopover->adjustSize();
    // The size must be settled before this, since the position is reckoned back from it. With the
    // button's top right corner at (900, 700), a popover of 300 by 200 goes to (600, 494), leaving
    // a gap of 6.
    const QPoint anchor = m_tray->mapToGlobal(QPoint(m_tray->width(), 0));
    m_trayPopover->move(anchor.x() - m_trayPopover->width(), anchor.y() - m_trayPopover->height() - 6);
    m_trayPopover->show();
}

bool TransportBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_strip && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        const QRect strip = m_strip->geometry();
        // Strip and fade are siblings, so they share coordinates. QRect::right() is the last pixel
        // inside, hence the + 1: a strip at x 80 and 400 wide has right() 479, and the fade starts
        // at 462 and ends on that same pixel.
        m_fade->setGeometry(strip.right() + 1 - kToolbarFadeWidth, strip.top(), kToolbarFadeWidth, strip.height());
        m_fade->raise();
    } else if (watched == m_trayPopover && event->type() == QEvent::Hide) {
        // However the popover closed, the tray is no longer showing.
        if (m_screen.showingTaskTray())
            m_screen.setShowingTaskTray(false);
        // Deferred because the popover is still handling this very event; deleting it now would
        // pull it from under Qt.
        m_trayPopover->deleteLater();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ombrix::editor
