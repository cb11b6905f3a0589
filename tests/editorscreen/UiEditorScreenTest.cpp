#include "ScreenFixture.h"

#include "account/BackendStore.h"
#include "account/ui/SignInView.h"
#include "app/ui/AppCommands.h"
#include "editor/canvas/EditorTimelineView.h"
#include "editor/canvas/TimelineTrimHandles.h"
#include "editor/model/ZoomRegion.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/PreviewHandle.h"
#include "editor/screen/PreviewRedrawSchedule.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "TempHome.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;

namespace {

// A stand-in for a section's own view in screenshots: a labelled, tinted block.
class StandIn final : public QWidget {
public:
    StandIn(QString text, int height, bool chip = false)
        : m_text(std::move(text))
        , m_chip(chip)
    {
        setMinimumHeight(height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        using app::KovaTheme::Color;
        // The chip variant paints two cards side by side that differ only in the boolean argument,
        // so a screenshot shows both looks next to each other.
        if (m_chip) {
            paintTintedCardSurface(painter, QRectF(4, 4, 120, height() - 8), false, std::nullopt, 8);
            paintTintedCardSurface(painter, QRectF(132, 4, 120, height() - 8), true, std::nullopt, 8);
        } else {
            painter.setPen(QPen(app::withOpacity(app::KovaTheme::color(Color::border), 1.0), 1, Qt::DashLine));
            // Moving the edges in by half a pixel centres the one-pixel pen on whole pixels, which
            // keeps the outline sharp and inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        painter.setPen(app::KovaTheme::color(Color::textSecondary));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_chip;
};

// Overrides the theme's appearance for the life of the object. The destructor clears the override
// instead of restoring an earlier one, so scopes must not be nested: the end of the inner one
// would also end the outer one's effect.
struct AppearanceScope {
    explicit AppearanceScope(app::Appearance appearance) { app::KovaTheme::setAppearanceOverride(appearance); }
    ~AppearanceScope() { app::KovaTheme::setAppearanceOverride(std::nullopt); }
};

void fillSlots(EditorScreen &screen)
{
    screen.setHeaderContent(new StandIn(QStringLiteral("header"), 36));
    screen.setPreviewColumn(new StandIn(QStringLiteral("preview"), 0));
    screen.setTransportContent(new StandIn(QStringLiteral("transport"), 38, true));
    screen.setVoiceoverView(new StandIn(QStringLiteral("voiceover"), 0));
}

void settleLayout(QWidget &widget)
{
    // Laying out a parent can post a new layout request for its children, so one pass may not be
    // enough for nested layouts; the loop makes three.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    widget.update();
}

// The sections lie inside the card, top to bottom, without overlapping.
void expectStacked(EditorScreen &screen)
{
    const QRect card = screen.rect().adjusted(
        EditorScreen::kCardInset, EditorScreen::kCardInset, -EditorScreen::kCardInset, -EditorScreen::kCardInset);
    QList<QWidget *> sections { screen.previewSection(), screen.timelineSection() };
    // isVisible() is also false while the window is hidden, so the screen must be shown before
    // this is called.
    if (screen.voiceoverPanel()->isVisible())
        sections.append(screen.voiceoverPanel());
    int bottom = card.top();
    for (QWidget *section : sections) {
        const QRect area = section->geometry();
        EXPECT_GE(area.top(), bottom) << section->objectName().toStdString();
        EXPECT_LE(area.bottom(), card.bottom()) << section->objectName().toStdString();
        // QRect::bottom() is the last row inside the rectangle: a section at 0 with height 150 has
        // bottom 149, and the next one may start at 150.
        bottom = area.bottom() + 1;
    }
}

} // namespace

TEST(UiEditorScreen, TheSectionsStackInTheCardAndTheTimelineKeepsItsHeight)
{
    ScreenFixture take;
    EditorScreen screen(take.inputs(), take.screenServices());
    fillSlots(screen);
    screen.resize(1280, 800);
    screen.show();
    settleLayout(screen);
    EXPECT_FALSE(screen.voiceoverPanel()->isVisible());
    EXPECT_FALSE(screen.zoomInspectorRow()->isVisible());
    // The height is checked twice, on the widget in the layout and on the view's own viewport
    // value, since the two have to agree.
    EXPECT_EQ(screen.findChild<QWidget *>(QStringLiteral("editorTimeline"))->height(), 150);
    EXPECT_EQ(screen.timelineView()->viewportHeight(), 150);
    expectStacked(screen);
    // Kept as the base for the next step: the timeline grows from 150 to 260, so the preview must
    // lose exactly 110.
    const int previewAt150 = screen.previewSection()->height();

    // The preview gives the timeline what it asks for.
    screen.screenState().setTimelineViewportHeight(260);
    settleLayout(screen);
    EXPECT_EQ(screen.findChild<QWidget *>(QStringLiteral("editorTimeline"))->height(), 260);
    EXPECT_EQ(screen.previewSection()->height(), previewAt150 - 110);

    // The voiceover panel at the minimum window size with the tallest timeline: the
    // preview collapses and nothing overlaps.
    screen.resize(920, 600);
    screen.screenState().setTimelineViewportHeight(360);
    screen.screenState().toggleModal(EditorModal::voiceover);
    // The animation has to be running as soon as toggleModal returns; otherwise the wait below
    // would end at once and the test would measure the layout too early.
    EXPECT_TRUE(screen.isModalAnimationRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isModalAnimationRunning(); }, 3000));
    settleLayout(screen);
    ASSERT_TRUE(screen.voiceoverPanel()->isVisible());
    EXPECT_EQ(screen.voiceoverPanel()->height(), EditorScreen::kVoiceoverPanelHeight + 1);
    EXPECT_EQ(screen.previewSection()->height(), 0);
    expectStacked(screen);
    ombrix::test::saveScreenshot(&screen, QStringLiteral("editor-screen-minimum-voiceover"));

    screen.screenState().toggleModal(EditorModal::voiceover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isModalAnimationRunning(); }, 3000));
    // Read only after the closing animation has ended.
    EXPECT_FALSE(screen.voiceoverPanel()->isVisible());
}

TEST(UiEditorScreen, TheZoomInspectorShowsOnlyForASelectedRegionThatExists)
{
    ScreenFixture take;
    EditorScreen screen(take.inputs(), take.screenServices());
    int made = 0;
    // The counter tells whether the screen asked for an inspector at all, which visibility alone
    // would not show.
    screen.setZoomInspectorFactory([&made](const ZoomRegion &region, QWidget *parent) -> QWidget * {
        ++made;
        auto *label = new QLabel(QStringLiteral("zoom %1").arg(region.scale), parent);
        label->setFixedHeight(30);
        return label;
    });
    screen.resize(1000, 700);
    screen.show();
    EditorState &state = screen.state();
    ZoomRegion region;
    region.id = QUuid::createUuid();
    region.start = 1;
    region.end = 2;
    region.scale = 2;
    state.setZoomRegions({ region });
    state.setSelectedZoomID(QUuid::createUuid()); // matches nothing
    settleLayout(screen);
    EXPECT_FALSE(screen.zoomInspectorRow()->isVisible());
    // An ID that matches no region must not even reach the factory.
    EXPECT_EQ(made, 0);
    state.selectZoom(region.id);
    settleLayout(screen);
    EXPECT_TRUE(screen.zoomInspectorRow()->isVisible());
    EXPECT_EQ(made, 1);
    // The region disappears without a call to clear the selection, and the row has to hide all the
    // same.
    state.setZoomRegions({});
    settleLayout(screen);
    EXPECT_FALSE(screen.zoomInspectorRow()->isVisible());
}

TEST(UiEditorScreen, WithTheMenuBarOneCtrlZUndoesExactlyOneStep)
{
    ScreenFixture take;
    QMainWindow window;
    // With the menu bar in place, Ctrl+Z has both a menu shortcut and the editor's own handling,
    // and one press must still be one step.
    app::installAppCommands(window.menuBar(), {}, QStringLiteral("Ombrix"));
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    window.setCentralWidget(screen);
    EditorState &state = screen->state();
    for (double inset : { 0.1, 0.2, 0.3 }) {
        state.pushUndo();
        state.setInset(inset);
    }
    window.resize(1000, 700);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    screen->setFocus();

    QTest::keyClick(screen, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(state.inset(), 0.2);
    // Three entries were pushed and one was used; a press handled twice would leave one entry and
    // an inset of 0.1.
    EXPECT_EQ(state.undoStack().size(), 2);
    QTest::keyClick(screen, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(state.inset(), 0.3);

    // Empty stacks: nothing happens.
    state.setInset(0.05);
    while (!state.undoStack().isEmpty()) {
        QTest::keyClick(screen, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // The value left once the stack is empty; one more press must keep it.
    const double bottom = state.inset();
    QTest::keyClick(screen, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(state.inset(), bottom);
}

TEST(UiEditorScreen, TheSignInSheetIsWindowModalAndItsDismissalClosesOnlyItself)
{
    ScreenFixture take;
    QMainWindow window;
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    screen->setSignInFormFactory([](QWidget *parent) {
        return new StandIn(QStringLiteral("sign-in form"), 0);
        Q_UNUSED(parent);
    });
    window.setCentralWidget(screen);
    window.resize(1100, 760);
    window.show();
    EditorScreenState &state = screen->screenState();

    // The sheet follows the state: presenting the modal creates the dialog at once, so it can be
    // read on the next line.
    state.setModalPresented(EditorModal::hostedSignIn, true);
    QDialog *sheet = screen->signInSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), EditorScreen::kSignInSheetSize);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    ombrix::test::saveScreenshot(sheet, QStringLiteral("editor-sign-in-sheet"));
    // Dismissal runs the other way, from the dialog back to the state, which must end with no
    // modal presented.
    sheet->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.presented());
    EXPECT_FALSE(screen->signInSheet());

    // The voiceover panel replacing the sheet closes the sheet, and signing in then
    // leaves the panel open.
    state.setModalPresented(EditorModal::hostedSignIn, true);
    ASSERT_TRUE(screen->signInSheet());
    state.toggleModal(EditorModal::voiceover);
    // No events are processed first, so the old sheet has to be gone by the time toggleModal
    // returns.
    EXPECT_FALSE(screen->signInSheet());
    // Reports a sign-in while another modal is presented; it may dismiss only the sign-in sheet,
    // so the voiceover panel stays.
    state.dismissSignInOnAuth(true);
    EXPECT_EQ(state.presented(), EditorModal::voiceover);
}

TEST(UiEditorScreen, TheSignInSheetHoldsAFreshSignInFormThatClosesItOnceSignedIn)
{
    using Status = account::AuthStore::Status;
    // Declared before the fixture and the window, so it outlives both of them.
    account::BackendStore backend(account::BackendStore::Setup {});
    backend.auth().setStatus(Status::signedOut());
    ScreenFixture take;
    // Must be set before the screen is built, because the screen takes its inputs and services
    // from the fixture in its constructor.
    take.backend = &backend;
    QMainWindow window;
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    window.setCentralWidget(screen);
    window.resize(1100, 760);
    window.show();
    EditorScreenState &state = screen->screenState();

    state.setModalPresented(EditorModal::hostedSignIn, true);
    ASSERT_TRUE(screen->signInSheet());
    // No form factory is set in this test, so the sheet holds the real sign-in view.
    auto *form = screen->signInSheet()->findChild<account::ui::SignInView *>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->mode(), account::ui::SignInView::Mode::signIn);
    auto *email = form->findChild<QLineEdit *>(QStringLiteral("signin.email"));
    ASSERT_TRUE(email);
    email->setText(QStringLiteral("someone@example.com"));
    ombrix::test::saveScreenshot(screen->signInSheet(), QStringLiteral("editor-sign-in-form"));

    // Escape dismisses the sheet; opened again, the form starts empty.
    QTest::keyClick(screen->signInSheet(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.presented());
    state.setModalPresented(EditorModal::hostedSignIn, true);
    ASSERT_TRUE(screen->signInSheet());
    // The lookup is repeated because the earlier form went away with its sheet; the empty address
    // shows that nothing was carried over.
    form = screen->signInSheet()->findChild<account::ui::SignInView *>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->email(), QString());

    // Nobody touches the sheet here: the change of status alone has to clear the modal and close
    // it.
    backend.auth().setStatus(Status::signedIn({}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.presented());
    EXPECT_FALSE(screen->signInSheet());
}

TEST(UiEditorScreen, APausedEditorRepaintsNothingOnItsSchedule)
{
    ScreenFixture take;
    EditorScreenState screen(take.inputs(), take.screenServices());
    // Runs on the state and the clock alone, with no screen widget, so the count reflects only the
    // schedule's decisions.
    PreviewRedrawSchedule schedule(screen, take.clock);
    EditorState &state = screen.state();
    // Frames keep arriving (a seek, a decode); paused, none becomes a redraw.
    for (int i = 0; i < 250; ++i) {
        schedule.frameArrived();
        take.clock.advance(8ms);
    }
    EXPECT_EQ(schedule.redrawCount(), 0);

    // Playing: at most 60 a second however fast the frames come.
    state.setPlaying(true);
    // 250 frames 4 ms apart cover one second at 250 frames a second, about four times the cap. The
    // bounds of 55 and 61 allow for rounding and for a redraw at both ends of that second.
    for (int i = 0; i < 250; ++i) {
        schedule.frameArrived();
        take.clock.advance(4ms);
    }
    EXPECT_GE(schedule.redrawCount(), 55);
    EXPECT_LE(schedule.redrawCount(), 61);

    // A scrub time shown pauses it again.
    const int before = schedule.redrawCount();
    // Playback is still on in the state; the scrub time by itself is enough to stop the redraws
    // for the next second of frames.
    screen.showScrubTime(1);
    for (int i = 0; i < 100; ++i) {
        schedule.frameArrived();
        take.clock.advance(10ms);
    }
    EXPECT_EQ(schedule.redrawCount(), before);
}

TEST(UiEditorScreen, ScreenshotsInBothAppearancesWithTheNotice)
{
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Comes before the fixture and the screen, so they are built, painted and destroyed while
        // the override is in force.
        AppearanceScope scope(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        ScreenFixture take;
        EditorScreen screen(take.inputs(), take.screenServices());
        fillSlots(screen);
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *message = new QLabel(QStringLiteral("Auto-zoomed 3 click clusters"), row);
        message->setFont(app::kovaFont(12, QFont::Medium));
        QPalette text = message->palette();
        text.setColor(QPalette::WindowText, app::KovaTheme::color(app::KovaTheme::Color::textPrimary));
        message->setPalette(text);
        rowLayout->addWidget(message);
        // The predicate decides for which statuses the row is shown; here only for the ready kind.
        screen.setAutoZoomNotice(
            row, [](const AutoZoomStatus &status) { return status.kind == AutoZoomStatus::Kind::ready; });
        screen.resize(1280, 800);
        screen.show();
        // Set after the screen is shown, so the notice appears in response to the change of
        // status.
        screen.state().setAutoZoomStatus(AutoZoomStatus::ready(3));
        settleLayout(screen);
        QWidget *notice = screen.findChild<QWidget *>(QStringLiteral("editorAutoZoomNotice"));
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->isVisible());
        ombrix::test::saveScreenshot(&screen, QStringLiteral("editor-screen-") + suffix);
        // The notice hides itself 4 s on.
        take.clock.advance(4100ms);
        EXPECT_FALSE(notice->isVisible());

        screen.screenState().toggleModal(EditorModal::voiceover);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isModalAnimationRunning(); }, 3000));
        settleLayout(screen);
        ombrix::test::saveScreenshot(&screen, QStringLiteral("editor-screen-voiceover-") + suffix);
    }
}

namespace {

// A 10-second take in an editor screen, its timeline to drag on.
struct TimelineTake {
    // Members are built before this body runs, so the screen already exists when the fixture
    // settles. Duration and trim end come after that, so the timeline covers the full 10 seconds.
    TimelineTake()
    {
        take.settle();
        screen.state().setDuration(10);
        screen.state().setTrimEnd(10);
    }
    ScreenFixture take;
    // Has to stay below the fixture: its initializer reads from it, and it must be destroyed
    // first.
    EditorScreen screen { take.inputs(), take.screenServices() };
};

} // namespace

TEST(UiEditorScreen, ADragOnTheTimelineDrivesTheDisplayedTimeAndThePreview)
{
    TimelineTake taken;
    ScreenFixture &take = taken.take;
    EditorScreen &screen = taken.screen;
    // Records what the drag asks of the preview. It reports a player that is not running and has
    // no time of its own, so the displayed time can come only from the drag.
    struct Preview final : PreviewHandle {
        std::optional<bool> playerIsRunning() const override { return false; }
        bool resumesAfterInteractiveSeek() const override { return false; }
        std::optional<double> playerTime() const override { return std::nullopt; }
        void beginInteractiveSeek(bool) override { ++begun; }
        void updateInteractiveSeek(double t) override { seeks.append(t); }
        void endInteractiveSeek() override { ++ended; }
        int begun = 0;
        int ended = 0;
        QList<double> seeks;
    };
    // Shared, so the test can still read the counters after handing the preview to the screen
    // state.
    auto preview = std::make_shared<Preview>();
    screen.screenState().storePreviewCoordinator(preview);
    screen.resize(1200, 700);
    screen.show();
    settleLayout(screen);

    // The mouse events go to the viewport, the widget that the view draws in and takes them on.
    QWidget *surface = screen.timelineView()->viewport();
    const int y = 10; // on the ruler: a press on a clip row selects the clip instead
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(surface->width() / 4, y));
    take.clock.advance(100ms);
    QTest::mouseMove(surface, QPoint(surface->width() / 2, y));
    QCoreApplication::processEvents();
    // While the button is down the screen shows the time under the drag and not the playhead.
    ASSERT_TRUE(screen.screenState().liveEditorDisplayTime());
    take.clock.advance(100ms);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, y));
    QCoreApplication::processEvents();
    EXPECT_EQ(preview->begun, 1);
    EXPECT_EQ(preview->ended, 1);
    ASSERT_FALSE(preview->seeks.isEmpty());
    // Right after the release the last sought time is still on display; it is let go only once the
    // clock has moved on, which the 300 ms below provide.
    EXPECT_EQ(screen.screenState().liveEditorDisplayTime(), preview->seeks.last());
    EXPECT_GT(preview->seeks.last(), 0);
    take.clock.advance(300ms);
    EXPECT_FALSE(screen.screenState().liveEditorDisplayTime());
}

TEST(UiEditorScreen, ATrimHandleLetsGoOfTheDisplayedTimeWhenItsDragEnds)
{
    TimelineTake taken;
    ScreenFixture &take = taken.take;
    EditorScreen &screen = taken.screen;
    EditorState &state = screen.state();
    screen.resize(1200, 700);
    screen.show();
    settleLayout(screen);

    EditorTimelineView &view = *screen.timelineView();
    QWidget *surface = view.viewport();
    // Worked out anew on each call, because the handle moves with the trim end. The point is 20
    // below the grip's top, converted from the timeline's coordinates to the viewport's.
    const auto grip = [&] {
        const QRectF end = TimelineTrimHandles::endGrip(view.laneContext());
        return view.viewportPoint(QPointF(end.center().x(), end.top() + 20)).toPoint();
    };
    // A click on the end handle, then a drag of it.
    for (const int travel : { 0, -80 }) {
        // A travel of 0 is a press and release on the spot, which must let go of the displayed
        // time just as a real drag does.
        SCOPED_TRACE(travel);
        const QPoint from = grip();
        QTest::mousePress(surface, Qt::LeftButton, {}, from);
        take.clock.advance(100ms);
        QTest::mouseMove(surface, from + QPoint(travel, 0));
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen.screenState().liveEditorDisplayTime());
        QTest::mouseRelease(surface, Qt::LeftButton, {}, from + QPoint(travel, 0));
        QCoreApplication::processEvents();
        take.clock.advance(300ms);
        // The readout and the canvas follow the playhead again.
        EXPECT_FALSE(screen.screenState().liveEditorDisplayTime());
        // Moving the playhead shows that the release is complete: a time still held from the drag
        // would hide the 1.5.
        state.setCurrentTime(1.5);
        EXPECT_DOUBLE_EQ(screen.screenState().displayTime(), 1.5);
    }
    // The 80 pixels to the left have shortened the range, so the drag really moved the handle and
    // did not just end quietly.
    EXPECT_LT(state.trimEnd(), 10);
}
