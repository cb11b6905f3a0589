// The teleprompter's state, stored settings, frame rules and auto-scroll on a virtual clock.
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "recording/TeleprompterController.h"
#include "recording/TeleprompterText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;

namespace {

// Serves as the only screen area and as the main one, so the expected frames below follow from
// 1440 × 875.
const QRectF kArea(0, 0, 1440, 875);

// Stands in for the real window and records only whether it is shown. The count of orderFront
// calls is kept outside, through a pointer, because the controller owns the panel; the counter
// must therefore outlive it. The frame is open to the tests so that they can move the panel as a
// user would.
class FakePanel final : public TeleprompterPanel {
public:
    explicit FakePanel(QRectF frame, int *fronts)
        : m_frame(frame)
        , m_fronts(fronts)
    {
    }
    void orderFront() override
    {
        ++*m_fronts;
        shown = true;
    }
    void orderOut() override { shown = false; }
    QRectF frame() const override { return m_frame; }
    QRectF m_frame;
    int *m_fronts;
    bool shown = false;
};

// Gives each test its own settings file in a temporary directory, a clock that moves only when
// told to, and counters for panels made and brought to the front. The directory is declared before
// the settings because their path is taken from it during construction.
class TeleprompterControllerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.conf")) };
    VirtualClock clock;
    int fronts = 0;
    int panelsMade = 0;
    std::optional<QRectF> madeFrame;

    // Each call gives a new controller on the same stored settings and clock, which is how a
    // restart of the program is imitated. The environment holds plain pointers to fixture members,
    // so a controller must not outlive the test.
    std::unique_ptr<TeleprompterController> make()
    {
        TeleprompterEnvironment env;
        env.clock = &clock;
        env.defaults = &defaults;
        env.availableAreas = [] { return QList<QRectF> { kArea }; };
        env.mainAvailableArea = [] { return std::optional<QRectF>(kArea); };
        // Records the frame the controller asked for; it stays empty until a panel is really made.
        env.makePanel = [this](TeleprompterController &, const QRectF &frame) {
            ++panelsMade;
            madeFrame = frame;
            return std::make_unique<FakePanel>(frame, &fronts);
        };
        return std::make_unique<TeleprompterController>(std::move(env));
    }
    // The cast holds because makePanel creates no other type. Call it only once the panel has been
    // made.
    FakePanel *panelOf(TeleprompterController &c) { return static_cast<FakePanel *>(c.panel()); }
};

} // namespace

TEST_F(TeleprompterControllerTest, FreshInstallOpensAtTheDefaultFrameWithDefaultSettings)
{
    auto c = make();
    EXPECT_EQ(c->fontSize(), 30);
    EXPECT_EQ(c->scrollSpeed(), 42);
    EXPECT_EQ(c->opacity(), 0);
    EXPECT_FALSE(c->isVisible());
    c->show();
    ASSERT_TRUE(madeFrame);
    // Qt's y grows downwards: the top sits 84 below the available area's top.
    EXPECT_EQ(*madeFrame, QRectF(310, 84, 820, 260));
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(fronts, 1);
}

TEST_F(TeleprompterControllerTest, StoredSettingsReadBackClampedOrDefaulted)
{
    const struct {
        QVariant stored;
        double opacity;
    } rows[] = {
        { 0.8, 0.35 },
        { -1.0, 0 },
        { QStringLiteral("dark"), 0 },
        { 0.2, 0.2 },
    };
    for (const auto &row : rows) {
        defaults.setValue(QString::fromLatin1(kTeleprompterOpacityKey), row.stored);
        EXPECT_DOUBLE_EQ(make()->opacity(), row.opacity) << row.stored.toString().toStdString();
    }
    defaults.setValue(QString::fromLatin1(kTeleprompterFontSizeKey), QStringLiteral("big"));
    // Unlike opacity, a stored negative speed comes back as it is.
    defaults.setValue(QString::fromLatin1(kTeleprompterScrollSpeedKey), -5.0);
    auto c = make();
    EXPECT_EQ(c->fontSize(), 30);
    EXPECT_EQ(c->scrollSpeed(), -5);
}

// The limits apply on reading back from storage, not on assignment: 0.9 is stored and stays in
// force in this controller, though a new one would start at 0.35.
TEST_F(TeleprompterControllerTest, EveryAssignmentIsStoredUnclamped)
{
    auto c = make();
    c->setOpacity(0.9);
    c->setFontSize(12);
    c->setScrollSpeed(200);
    EXPECT_EQ(defaults.optionalDouble(QString::fromLatin1(kTeleprompterOpacityKey)), 0.9);
    EXPECT_EQ(defaults.optionalDouble(QString::fromLatin1(kTeleprompterFontSizeKey)), 12);
    EXPECT_EQ(defaults.optionalDouble(QString::fromLatin1(kTeleprompterScrollSpeedKey)), 200);
    EXPECT_EQ(c->opacity(), 0.9);
}

TEST(TeleprompterGeometryTest, SavedFrameRules)
{
    const QList<QRectF> areas { kArea };
    const struct {
        const char *stored;
        std::optional<QRectF> frame;
    } rows[] = {
        { "{{100, 100}, {300, 300}}", std::nullopt },
        { "{{100, 100}, {600, 139}}", std::nullopt },
        { "not a frame", std::nullopt },
        { "{{-500, 100}, {600, 300}}", QRectF(20, 100, 600, 300) },
        { "{{100, 100}, {330, 150}}", QRectF(100, 100, 420, 180) },
        { "{{0, 0}, {3000, 2000}}", QRectF(20, 20, 1400, 835) },
        { "{{5000, 5000}, {600, 300}}", QRectF(820, 555, 600, 300) },
    };
    for (const auto &row : rows)
        EXPECT_EQ(TeleprompterGeometry::savedFrame(QString::fromLatin1(row.stored), areas, kArea), row.frame)
            << row.stored;
    EXPECT_EQ(TeleprompterGeometry::savedFrame(std::nullopt, areas, kArea), std::nullopt);
    // Never below the minimum, even on a small screen.
    EXPECT_EQ(
        TeleprompterGeometry::clampToVisibleScreen(QRectF(0, 0, 900, 900), { QRectF(0, 0, 400, 150) }, std::nullopt),
        QRectF(20, 20, 420, 180));
    // No screen: unchanged, and the default comes from 1280 × 800.
    EXPECT_EQ(TeleprompterGeometry::clampToVisibleScreen(QRectF(-9, -9, 500, 200), {}, std::nullopt),
        QRectF(-9, -9, 500, 200));
    // The default is centred again: (1280 - 820) / 2 = 230.
    EXPECT_EQ(TeleprompterGeometry::defaultFrame(std::nullopt), QRectF(230, 84, 820, 260));
}

TEST_F(TeleprompterControllerTest, ASavedFrameIsRestoredAndOneMoveRewritesIt)
{
    defaults.setString(QString::fromLatin1(kTeleprompterFrameKey), QStringLiteral("{{-500, 100}, {600, 300}}"));
    auto c = make();
    c->show();
    EXPECT_EQ(*madeFrame, QRectF(20, 100, 600, 300));
    // Moves the fake directly, so the controller learns of it only when saveFrame reads the
    // panel's frame: the restored x of 20 becomes 21.
    panelOf(*c)->m_frame.translate(1, 0);
    c->saveFrame();
    EXPECT_EQ(defaults.string(QString::fromLatin1(kTeleprompterFrameKey)), QStringLiteral("{{21, 100}, {600, 300}}"));
}

TEST_F(TeleprompterControllerTest, ToggleTwiceLeavesItHiddenAndStopped)
{
    auto c = make();
    // Set before the panel is shown, to check that neither showing nor hiding resets the reading
    // position.
    c->setScrollOffset(55);
    c->toggle();
    c->toggleAutoScroll();
    EXPECT_TRUE(c->hasScrollTimer());
    // Hiding must also end auto-scroll and drop its timer; otherwise the text would run on unseen.
    c->toggle();
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isAutoScrolling());
    EXPECT_FALSE(c->hasScrollTimer());
    EXPECT_FALSE(panelOf(*c)->shown);
    EXPECT_EQ(c->scrollOffset(), 55);
    // The panel is made once and reused; the sheet's switch goes through setVisible.
    c->setVisible(true);
    EXPECT_EQ(panelsMade, 1);
    EXPECT_TRUE(panelOf(*c)->shown);
}

// Whichever of the two is started last ends the other, and starting to edit removes the scroll
// timer as well.
TEST_F(TeleprompterControllerTest, EditingAndAutoScrollExcludeEachOther)
{
    auto c = make();
    c->show();
    c->toggleEditing();
    ASSERT_TRUE(c->isEditing());
    c->toggleAutoScroll();
    EXPECT_FALSE(c->isEditing());
    EXPECT_TRUE(c->isAutoScrolling());
    c->toggleEditing();
    EXPECT_TRUE(c->isEditing());
    EXPECT_FALSE(c->isAutoScrolling());
    EXPECT_FALSE(c->hasScrollTimer());
}

TEST_F(TeleprompterControllerTest, AutoScrollMovesBySpeedTimesRealTime)
{
    auto c = make();
    c->show();
    c->toggleAutoScroll();
    clock.advance(Milliseconds(1000));
    // One second at the default speed of 42. The tolerance allows for rounding, as the distance is
    // added up over many small steps.
    EXPECT_NEAR(c->scrollOffset(), 42, 1e-9);
    // Exactly one timer waits after many ticks: each tick replaces the last, and they don't pile
    // up.
    EXPECT_EQ(clock.pendingCount(), 1);

    // A late step still only adds the time that passed.
    c->resetScroll();
    // A step of zero or negative time must not move the text, for instance when two ticks carry
    // the same time.
    c->advance(-1);
    c->advance(0);
    EXPECT_EQ(c->scrollOffset(), 0);

    // Half a second at -30 would give -15, but the offset doesn't go below 0.
    c->setScrollSpeed(-30);
    clock.advance(Milliseconds(500));
    EXPECT_EQ(c->scrollOffset(), 0);
}

// Restarting must measure from the moment of the restart. If the time of the last tick before
// hiding were kept, the ten hidden seconds would add 420.
TEST_F(TeleprompterControllerTest, NoHiddenTimeIsAddedAfterARestart)
{
    auto c = make();
    c->show();
    c->toggleAutoScroll();
    clock.advance(Milliseconds(500));
    const double before = c->scrollOffset();
    c->hide();
    clock.advance(Milliseconds(10000));
    EXPECT_EQ(c->scrollOffset(), before);
    c->show();
    // Showing the panel doesn't resume scrolling, so it is switched on again; 100 ms at 42 per
    // second then adds 4.2.
    c->toggleAutoScroll();
    clock.advance(Milliseconds(100));
    EXPECT_NEAR(c->scrollOffset(), before + 4.2, 1e-9);
    // A tick when not auto-scrolling does nothing.
    c->toggleAutoScroll();
    c->tick();
    EXPECT_NEAR(c->scrollOffset(), before + 4.2, 1e-9);
}

TEST_F(TeleprompterControllerTest, ClampKeepsTheOffsetInsideTheText)
{
    auto c = make();
    const struct {
        // The last row has a negative maximum, as when the text is shorter than the view; the
        // offset then goes to 0, not to -10.
        double offset, maxOffset, result;
    } rows[] = { { 50, 30, 30 }, { -5, 30, 0 }, { 20, 30, 20 }, { 20, -10, 0 } };
    for (const auto &row : rows) {
        c->setScrollOffset(row.offset);
        c->clampScrollOffset(row.maxOffset);
        EXPECT_EQ(c->scrollOffset(), row.result) << row.offset << " " << row.maxOffset;
    }
}

// The timer is still waiting when the controller is destroyed. It must neither touch the freed
// object nor schedule another one, so nothing is left pending.
TEST_F(TeleprompterControllerTest, ATimerAfterTheControllerIsGoneDoesNothing)
{
    auto c = make();
    c->show();
    c->toggleAutoScroll();
    c.reset();
    clock.advance(Milliseconds(100));
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(TeleprompterTextTest, DisplayTextAndBreakOpportunities)
{
    const QString zw(QChar(0x200B));
    // Text of nothing but white space counts as empty and shows the placeholder; other text is
    // trimmed at both ends.
    EXPECT_EQ(teleprompterDisplayText(QString()), QStringLiteral("Paste your script here."));
    EXPECT_EQ(teleprompterDisplayText(QStringLiteral("  \n\t \n")), QStringLiteral("Paste your script here."));
    EXPECT_EQ(teleprompterDisplayText(QStringLiteral("  Hello there\n")), QStringLiteral("Hello there"));

    const QString word(60, QLatin1Char('a'));
    // A zero-width space goes in after each unbroken run of 28: 60 letters split into 28, 28 and
    // 4, with two breaks.
    EXPECT_EQ(insertingBreakOpportunities(word, 28), word.left(28) + zw + word.mid(28, 28) + zw + word.mid(56));
    // The link is 107 characters long, but its slashes restart the count after at most 19 letters,
    // so it needs no break.
    QString link = QStringLiteral("https:/");
    for (int i = 0; i < 5; ++i)
        link += QString(19, QLatin1Char('x')) + QLatin1Char('/');
    EXPECT_EQ(insertingBreakOpportunities(link, 28), link);
    for (const char *separator : { "-", "/", "\\", "_", ".", ",", ":", ";", " ", "\n" }) {
        // 41 characters in total, more than 28, yet each separator ends the run at 20 and the text
        // stays unchanged.
        const QString text = QString(20, QLatin1Char('b')) + QLatin1String(separator) + QString(20, QLatin1Char('b'));
        EXPECT_EQ(insertingBreakOpportunities(text, 28), text) << separator;
    }
    // A limit of 0 turns the breaking off.
    EXPECT_EQ(insertingBreakOpportunities(word, 0), word);
    // A character outside the basic plane counts once.
    QString emoji;
    for (int i = 0; i < 28; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    // The 28 characters take 56 UTF-16 units. Counting units would put a break after the 14th;
    // counting characters puts one after the 28th, even at the end of the text.
    EXPECT_EQ(insertingBreakOpportunities(emoji, 28), emoji + zw);
}
