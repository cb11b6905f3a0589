// The home screen: which takes its search finds and how many get cards, its texts, the
// layout toggle, the quick actions and suggested cards, and the cards' hover looks.
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/home/HomeCards.h"
#include "mainwindow/home/HomeResults.h"
#include "mainwindow/home/HomeScreen.h"
#include "mainwindow/MainWindowState.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <ctime>

using namespace ombrix;
using library::RecordingMeta;
using recording::RecordingSourceKind;

namespace {

// The English locale and UTC, whatever the machine runs with.
class EnglishUtc {
public:
    // The initialisers save the old locale and TZ before the body changes either, so the
    // destructor has the true earlier values to put back. An instance must therefore live for the
    // whole test that formats or parses dates.
    EnglishUtc()
        : m_locale(QLocale())
        , m_zone(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        // Makes the C library read TZ again; changing the variable alone need not affect a zone it
        // has already loaded.
        tzset();
    }
    // Undoes the constructor's changes, so that later tests in the same process see the machine's
    // own settings. A TZ that was not set is removed again and not left behind as an empty value.
    ~EnglishUtc()
    {
        QLocale::setDefault(m_locale);
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QLocale m_locale;
    QByteArray m_zone;
    // Tells an unset TZ from an empty one; qgetenv returns an empty array for both.
    bool m_hadZone;
};

// Builds metadata in memory with a fresh id on each call; saving it is left to the caller. A title
// of nullopt means that the take has none, which is a different case from an empty string.
RecordingMeta take(std::optional<QString> title,
    QDateTime createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC),
    std::optional<QString> kind = QStringLiteral("display"))
{
    RecordingMeta meta;
    meta.id = QUuid::createUuid();
    meta.createdAt = createdAt;
    // 65000 ms is 65 s, which the card subtitle test below expects to read as "1m 5s".
    meta.durationMs = 65000;
    meta.sourceTitle = std::move(title);
    meta.sourceKind = std::move(kind);
    return meta;
}

// Keeps the order of the takes. A missing title becomes "<untitled>" while an empty one stays
// empty, so the expectations can tell the two apart.
QStringList titles(const QList<RecordingMeta> &takes)
{
    QStringList result;
    for (const RecordingMeta &meta : takes)
        result << meta.sourceTitle.value_or(QStringLiteral("<untitled>"));
    return result;
}

} // namespace

// Sends each query through both search paths, welcomeResults and WelcomeSearchIndex, and wants the
// same titles in the same order from both. Two takes lack a usable title, one with nullopt and one
// with an empty string, and both must be found by their date.
TEST(HomeResults, TheSearchFindsTitlesAndUntitledTakesByTheirDateOnly)
{
    EnglishUtc english;
    const RecordingMeta demo = take(QStringLiteral("Product demo"));
    const RecordingMeta untitled = take(std::nullopt, QDateTime(QDate(2026, 1, 5), QTime(14, 0), Qt::UTC));
    const RecordingMeta blank = take(QString(), QDateTime(QDate(2026, 2, 7), QTime(8, 0), Qt::UTC));
    RecordingMeta hosted = take(QStringLiteral("Roadmap"));
    // The title "Roadmap" contains neither "demo" nor "42", so a search that looked at this id
    // would show up as an extra hit in those two cases.
    hosted.remoteVideoID = QStringLiteral("demo-42");
    const QList<RecordingMeta> library { demo, untitled, blank, hosted };

    struct Case {
        const char *query;
        QStringList found;
    };
    for (const Case &c : {
             // Surrounding blanks and letter case do not count: "  DEMO " finds "Product demo".
             Case { "  DEMO ", { QStringLiteral("Product demo") } },
             Case { "jan", { QStringLiteral("<untitled>") } },
             Case { "feb 7", { QString() } },
             Case { "mar", {} }, // a titled take's date is not searched
             Case { "42", {} }, // nor its hosted id
             Case { "   \n\t", titles(library) }, // blanks are not a search
             Case { "", titles(library) },
             Case { "zz", {} },
         }) {
        const QString query = QString::fromUtf8(c.query);
        EXPECT_EQ(titles(mainwindow::welcomeResults(library, query)), c.found) << c.query;
        mainwindow::WelcomeSearchIndex index;
        index.setRecordings(library);
        QStringList indexed;
        // The index answers with positions in the list given to setRecordings, so they are looked
        // up in that same list.
        for (const qsizetype i : index.results(query))
            indexed << library[i].sourceTitle.value_or(QStringLiteral("<untitled>"));
        EXPECT_EQ(indexed, c.found) << "index: " << c.query;
    }
    // The take's own id, typed in full, is not searched either.
    EXPECT_FALSE(mainwindow::welcomeRecordingMatches(hosted, hosted.id.toString(QUuid::WithoutBraces)));
}

// Checks the plain functions behind the home screen with tables of inputs, without building a
// widget.
TEST(HomeResults, TheShownLimitTheCountAndNoMatchTextsAndTheKindSymbols)
{
    struct Limit {
        const char *layout;
        bool searching;
        int shown;
    };
    // The limit is 10 or 16 for "grid" and 3 or 8 for the other values tried here, the larger
    // number while searching. An unknown layout such as "tiles" and an empty one count as the
    // list.
    for (const Limit &l : { Limit { "list", false, 3 }, Limit { "list", true, 8 }, Limit { "grid", false, 10 },
             Limit { "grid", true, 16 }, Limit { "tiles", true, 8 }, Limit { "", false, 3 } })
        EXPECT_EQ(mainwindow::welcomeShownLimit(QString::fromUtf8(l.layout), l.searching), l.shown) << l.layout;

    EXPECT_EQ(mainwindow::welcomeCountText(0), QStringLiteral("0 results"));
    // One is the singular; zero takes the plural form, like twelve.
    EXPECT_EQ(mainwindow::welcomeCountText(1), QStringLiteral("1 result"));
    EXPECT_EQ(mainwindow::welcomeCountText(12), QStringLiteral("12 results"));
    // The query is quoted as typed, with its blanks, although the search itself ignores them.
    EXPECT_EQ(mainwindow::welcomeNoMatchText(QStringLiteral(" zz ")),
        QStringLiteral("No recordings match \u201C zz \u201D."));

    struct Symbol {
        std::optional<QString> kind;
        const char *symbol;
    };
    // The kind is compared with its exact case: "Window" gets the display symbol, just as a
    // missing kind does. The date passed is an invalid one, since the symbol does not depend on
    // it.
    for (const Symbol &s :
        { Symbol { QStringLiteral("window"), "macwindow" }, Symbol { QStringLiteral("application"), "app.dashed" },
            Symbol { QStringLiteral("import"), "film" }, Symbol { QStringLiteral("display"), "display" },
            Symbol { QStringLiteral("Window"), "display" }, Symbol { std::nullopt, "display" } })
        EXPECT_EQ(mainwindow::recordingKindSymbol(take(std::nullopt, {}, s.kind)), QString::fromUtf8(s.symbol));
}

namespace {

// Holds what a home screen needs, over a temporary home directory. The order of the members
// matters: screen comes after the library, selection, defaults and state it works on, so it is
// destroyed before them. A test adds its takes, calls show(), and then works through screen.
struct Home {
    test::TempHome home;
    app::ToastCenter toasts;
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<mainwindow::MainWindowState> state;
    std::unique_ptr<mainwindow::HomeScreen> screen;
    // The kinds passed to startQuickAction, in the order of the clicks.
    QList<RecordingSourceKind> started;

    // Sets up the stores but no screen, so that a test can fill the library before the first
    // layout.
    Home()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        defaults = std::make_unique<UserDefaults>(home.configHome() + QStringLiteral("/home-test.conf"));
        state = std::make_unique<mainwindow::MainWindowState>(defaults.get());
    }
    // Builds a new screen over the current state and drops any earlier one, so it can be called
    // again after state has been replaced.
    void show(QSize size = QSize(760, 720))
    {
        mainwindow::HomeScreen::Environment env;
        env.library = library.get();
        env.selection = &selection;
        env.startQuickAction = [this](RecordingSourceKind kind) { started << kind; };
        // The clock stands at 12:00 UTC on 14 March 2026, the moment add() counts back from, so
        // the ages on the cards do not depend on the day of the run.
        env.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC); };
        // Made without a parent, so the unique_ptr is the sole owner.
        screen.reset(mainwindow::makeHomeScreen(*state, env, nullptr));
        screen->resize(size);
        screen->setAutoFillBackground(true);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    // Saves a take that is minutesAgo older than the fixed clock. For example, 60 * 26 = 1560
    // minutes gives 10:00 on 13 March.
    RecordingMeta add(std::optional<QString> title, int minutesAgo)
    {
        RecordingMeta meta
            = take(std::move(title), QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesAgo));
        library->saveMeta(meta);
        return meta;
    }
    // Sets the text in the field and not in the state, so the link between the two is tested as
    // well.
    void search(const QString &text) { screen->searchField()->setText(text); }
    // Saves one picture in the current appearance and a second, with "-dark" added to its name, in
    // the dark one.
    void shoot(const QString &name)
    {
        QTest::qWait(30); // the layout settles
        test::saveScreenshot(screen.get(), name);
        app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
        screen->setPalette(app::KovaTheme::widgetPalette(app::Appearance::Dark));
        QTest::qWait(30);
        test::saveScreenshot(screen.get(), name + QStringLiteral("-dark"));
        // The override is shared by the whole process and would otherwise colour the tests that
        // follow. The default palette lets the screen inherit its colours again.
        app::KovaTheme::setAppearanceOverride(std::nullopt);
        screen->setPalette(QPalette());
    }
};

} // namespace

// With no takes there is nothing to search, so a query brings up neither a count nor a no-match
// text. The quick actions and the suggested cards stay.
TEST(UiHomeScreen, AnEmptyLibraryShowsNoRecentSectionEvenWhileSearching)
{
    EnglishUtc english;
    Home h;
    h.show();
    EXPECT_TRUE(h.screen->headingText().isEmpty());
    h.search(QStringLiteral("demo"));
    EXPECT_TRUE(h.screen->headingText().isEmpty());
    EXPECT_TRUE(h.screen->noMatchText().isEmpty());
    EXPECT_TRUE(h.screen->countText().isEmpty());
    EXPECT_FALSE(h.screen->isListShown());
    EXPECT_EQ(h.screen->quickActions().size(), 3);
    EXPECT_EQ(h.screen->heroCards().size(), 2);
    h.search(QString());
    h.shoot(QStringLiteral("home-empty"));
}

// Follows one screen through searching, switching the layout and reopening. The steps build on
// each other: each starts from the search text and the layout that the previous one left.
TEST(UiHomeScreen, MatchesCountsAndTheLayoutToggleOverTheLibrary)
{
    EnglishUtc english;
    Home h;
    // "Demo 1" is the newest and "Demo 20" is 19 minutes old.
    for (int i = 0; i < 20; ++i)
        h.add(QStringLiteral("Demo %1").arg(i + 1), i);
    // This title and the missing one below do not match "demo", so the library holds 22 takes
    // while that search counts 20.
    h.add(QStringLiteral("Product walkthrough with a title long enough that it cannot fit on one line of the row"), 30);
    h.add(std::nullopt, 60 * 26);
    h.show();

    // Not searching: the newest three.
    EXPECT_EQ(h.screen->headingText(), QStringLiteral("RECENT"));
    EXPECT_TRUE(h.screen->countText().isEmpty());
    ASSERT_EQ(h.screen->recentCards().size(), 3);
    h.shoot(QStringLiteral("home-list"));

    // Blanks alone are no search, but the clear button shows.
    h.search(QStringLiteral("   "));
    EXPECT_EQ(h.screen->headingText(), QStringLiteral("RECENT"));
    EXPECT_EQ(h.screen->recentCards().size(), 3);
    EXPECT_TRUE(h.screen->clearButton()->isVisible());

    h.search(QStringLiteral("demo"));
    EXPECT_EQ(h.screen->headingText(), QStringLiteral("MATCHES"));
    // The count covers all the matches, while the list stops at 8 cards.
    EXPECT_EQ(h.screen->countText(), QStringLiteral("20 results"));
    EXPECT_EQ(h.screen->recentCards().size(), 8);
    EXPECT_EQ(h.state->welcomeSearchQuery(), QStringLiteral("demo"));
    h.shoot(QStringLiteral("home-matches"));

    // The strip: 16 of the 20, kept after the window state is read again.
    QTest::mouseClick(h.screen->gridButton(), Qt::LeftButton);
    EXPECT_EQ(h.state->welcomeRecentLayoutRaw(), QStringLiteral("grid"));
    EXPECT_TRUE(h.screen->isStripShown());
    EXPECT_FALSE(h.screen->isListShown());
    EXPECT_EQ(h.screen->artworkCards().size(), 16);
    EXPECT_EQ(h.screen->countText(), QStringLiteral("20 results"));
    EXPECT_TRUE(h.screen->gridButton()->isChecked());
    EXPECT_FALSE(h.screen->listButton()->isChecked());
    // Read through a second UserDefaults on the same file, not through the object that the
    // screen's state uses.
    EXPECT_EQ(UserDefaults(h.defaults->filePath()).string(mainwindow::MainWindowState::kWelcomeRecentLayoutKey),
        QStringLiteral("grid"));
    h.search(QString());
    // Without a search the strip stops at 10 of the 22 takes.
    EXPECT_EQ(h.screen->artworkCards().size(), 10);
    h.shoot(QStringLiteral("home-strip"));
    // The strip has no scroll bars; the vertical wheel scrolls it sideways.
    QScrollArea *strip = h.screen->strip();
    EXPECT_EQ(strip->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // If the cards fitted the strip, there would be nothing to scroll and the wheel check below
    // would prove nothing.
    ASSERT_GT(strip->horizontalScrollBar()->maximum(), 0);
    // One wheel notch downwards: Qt counts in eighths of a degree, so 120 is 15 degrees. The
    // horizontal part is zero and there is no pixel delta, so any sideways movement must come from
    // the vertical angle.
    QWheelEvent wheel(QPointF(20, 20), strip->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Goes to the viewport, where a scroll area receives its wheel events, and is handled before
    // sendEvent returns.
    QCoreApplication::sendEvent(strip->viewport(), &wheel);
    EXPECT_GT(strip->horizontalScrollBar()->value(), 0);

    h.search(QStringLiteral("Demo 17"));
    EXPECT_EQ(h.screen->countText(), QStringLiteral("1 result"));
    h.search(QStringLiteral(" zz "));
    EXPECT_EQ(h.screen->headingText(), QStringLiteral("MATCHES"));
    EXPECT_EQ(h.screen->countText(), QStringLiteral("0 results"));
    EXPECT_EQ(h.screen->noMatchText(), QStringLiteral("No recordings match \u201C zz \u201D."));
    // The layout is still the grid, but with no match the strip gives way to the text.
    EXPECT_FALSE(h.screen->isStripShown());
    h.shoot(QStringLiteral("home-no-match"));

    // The clear button empties the field and the search.
    QTest::mouseClick(h.screen->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(h.state->welcomeSearchQuery().isEmpty());
    EXPECT_FALSE(h.screen->clearButton()->isVisible());

    // A stored value that is neither: the list, and no button selected.
    h.defaults->setString(mainwindow::MainWindowState::kWelcomeRecentLayoutKey, QStringLiteral("tiles"));
    // The value was written straight to the defaults, so the open screen has to follow a change
    // that did not come from its own buttons.
    EXPECT_TRUE(h.screen->isListShown());
    EXPECT_FALSE(h.screen->gridButton()->isChecked());
    EXPECT_FALSE(h.screen->listButton()->isChecked());

    // A window built over a new domain on the same file opens in the stored layout.
    h.defaults->setString(mainwindow::MainWindowState::kWelcomeRecentLayoutKey, QStringLiteral("grid"));
    // Taken down in the reverse order of building: the screen refers to the state, and the state
    // holds a pointer to the defaults replaced below.
    h.screen.reset();
    h.state.reset();
    // The path is read from the old object before the assignment destroys it.
    h.defaults = std::make_unique<UserDefaults>(h.defaults->filePath());
    h.state = std::make_unique<mainwindow::MainWindowState>(h.defaults.get());
    h.show();
    EXPECT_TRUE(h.screen->isStripShown());
}

// A take keeps its card widget while searches hide and show it. The test follows one card through
// hover, hiding and return, and then selects its take by mouse and by keyboard.
TEST(UiHomeScreen, ACardKeepsItsHoverAcrossRebuildsAndAClickSelectsItsTake)
{
    EnglishUtc english;
    Home h;
    const RecordingMeta first = h.add(QStringLiteral("Onboarding demo"), 1);
    h.add(QStringLiteral("Roadmap"), 2);
    h.show();
    ASSERT_EQ(h.screen->recentCards().size(), 2);
    // A QPointer turns null if the card is deleted, so the comparisons below cannot pass on a new
    // card that happens to get the old address.
    QPointer<mainwindow::RecentRecordingCard> card = h.screen->recentCards().first();
    // The length of 65 s comes first, then the age of one minute.
    EXPECT_EQ(card->subtitle(), QStringLiteral("1m 5s \u00B7 1m"));
    card->setHover(true);
    // Matches this card's take but not "Roadmap", so the results are rebuilt around a card that is
    // hovered.
    h.search(QStringLiteral("demo"));
    ASSERT_EQ(h.screen->recentCards().size(), 1);
    EXPECT_EQ(h.screen->recentCards().first(), card.data());
    EXPECT_TRUE(card->isHovered());

    // A card taken off the screen comes back at rest when its take is shown again.
    h.search(QStringLiteral("roadmap"));
    EXPECT_FALSE(card->isVisible());
    h.search(QString());
    ASSERT_EQ(h.screen->recentCards().first(), card.data()) << "the hidden card was kept";
    EXPECT_FALSE(card->isHovered());
    // The progress is already zero when the card reappears; it does not fade out in front of the
    // user.
    EXPECT_EQ(card->hoverProgress(), 0.0);

    // The take has no screen file: it is selected all the same.
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(h.selection.selectedRecording());
    EXPECT_EQ(h.selection.selectedRecording()->id, first.id);
    card->setFocus(Qt::TabFocusReason);
    // Cleared first, so that the check below can pass only through the Return key.
    h.selection.clearSelection();
    QTest::keyClick(card, Qt::Key_Return);
    // Leaves time for a selection that does not happen within the key event itself.
    QTest::qWait(200);
    EXPECT_TRUE(h.selection.selectedRecording());

    // The quick actions and the suggested cards name their kinds.
    for (mainwindow::QuickActionRow *row : h.screen->quickActions())
        QTest::mouseClick(row, Qt::LeftButton);
    for (mainwindow::SuggestedHeroCard *hero : h.screen->heroCards())
        QTest::mouseClick(hero, Qt::LeftButton);
    // The three quick actions come first, then the two suggested cards, which repeat the display
    // and application kinds.
    EXPECT_EQ(h.started,
        (QList<RecordingSourceKind> { RecordingSourceKind::display, RecordingSourceKind::application,
            RecordingSourceKind::window, RecordingSourceKind::display, RecordingSourceKind::application }));
}

// Hands the screen a failed recorder state directly, without a recording, in a window narrow
// enough for the message to need several lines.
TEST(UiHomeScreen, TheFailureOfTheLastCaptureWrapsUnderTheRecentSection)
{
    EnglishUtc english;
    Home h;
    h.add(QStringLiteral("Roadmap"), 2);
    h.show(QSize(420, 720));
    EXPECT_TRUE(h.screen->failureText().isEmpty());
    const QString message = QStringLiteral(
        "The capture stopped: the display went away while recording. Reconnect it and start a new recording.");
    h.screen->showRecorderState(capture::ScreenRecorder::State::failed(message));
    EXPECT_EQ(h.screen->failureText(), message);
    auto *failure = h.screen->findChild<QLabel *>(QStringLiteral("homeScreen.failure"));
    ASSERT_TRUE(failure);
    // Two text heights is more than a label with a single line of text would need.
    EXPECT_GT(failure->height(), 2 * failure->fontMetrics().height()) << "the message wraps";
    h.shoot(QStringLiteral("home-failure"));
    // Going back to idle must remove the message, not just leave it until the next failure.
    h.screen->showRecorderState(capture::ScreenRecorder::State::idle());
    EXPECT_TRUE(h.screen->failureText().isEmpty());
}

namespace {

// Runs a card's hover animation to `ms` milliseconds in.
void hoverAt(mainwindow::HomeCard &card, bool hover, int ms)
{
    // The order matters: setHover starts the animation, pausing then stops its clock, and the
    // position is set last. Without the pause the look would depend on how fast the test runs.
    card.setHover(hover);
    card.hoverAnimation()->pause();
    // Qt limits the time to the animation's duration, so a large value such as 1000 lands on the
    // end of a shorter one.
    card.hoverAnimation()->setCurrentTime(ms);
}

} // namespace

// Builds the cards directly, without a library, and reads their looks at chosen moments of the
// hover animation. All the callbacks that are given count into the same variable, which the last
// check uses.
TEST(UiHomeCards, HoverLooksAreInterpolatedAndTheLayoutBoxStays)
{
    int clicks = 0;
    mainwindow::QuickActionRow plain(
        QStringLiteral("play.rectangle"), QStringLiteral("Record product demo"), QString(), false, [&] { ++clicks; });
    mainwindow::QuickActionRow accented(
        QStringLiteral("graduationcap"), QStringLiteral("Accented"), QString(), true, [&] { ++clicks; });
    const QColor orange = app::KovaTheme::color(app::KovaTheme::Color::orange);
    // The accent colours the symbol even at rest; the border takes it on only with the hover.
    EXPECT_EQ(accented.symbolColor(), orange);
    EXPECT_NE(accented.borderColor().rgb(), orange.rgb()) << "orange only while hovered";
    // Halfway through, the width must lie strictly between 0.75 and 1.0, which a jump to either
    // end would fail.
    hoverAt(accented, true, mainwindow::QuickActionRow::kDurationMs / 2);
    EXPECT_GT(accented.borderWidth(), 0.75);
    EXPECT_LT(accented.borderWidth(), 1.0);
    hoverAt(accented, true, mainwindow::QuickActionRow::kDurationMs);
    EXPECT_EQ(accented.borderColor().rgb(), orange.rgb());
    // The border is 70 % of orange's own alpha, so an opaque orange gives 0.70. The tolerance
    // covers rounding in the stored colour.
    EXPECT_NEAR(accented.borderColor().alphaF(), 0.70 * orange.alphaF(), 0.01);
    // Even at the end of its hover, a row without the accent does not turn orange.
    hoverAt(plain, true, mainwindow::QuickActionRow::kDurationMs);
    EXPECT_NE(plain.borderColor().rgb(), orange.rgb());
    EXPECT_EQ(plain.symbolColor(), app::KovaTheme::color(app::KovaTheme::Color::textSecondary));

    // Without a video path the card draws the symbol it was given.
    mainwindow::RecentRecordingCard recent(std::nullopt, QStringLiteral("macwindow"),
        QStringLiteral("A very long title of a take that goes on and on past the row's width"),
        QStringLiteral("1m 5s \u00B7 Mar 14"), [&] { ++clicks; });
    // The height follows from the width, and 260 is narrow enough for the title to be cut.
    recent.resize(260, recent.heightForWidth(260));
    EXPECT_TRUE(recent.showsSymbol());
    EXPECT_EQ(recent.arrowOpacity(), 0.0);
    hoverAt(recent, true, 60);
    EXPECT_GT(recent.arrowOpacity(), 0.0);
    EXPECT_LT(recent.arrowOpacity(), 1.0);
    // Leaving is an animation of its own, so its full duration brings the arrow back to nothing.
    hoverAt(recent, false, mainwindow::RecentRecordingCard::kDurationMs);
    EXPECT_EQ(recent.arrowOpacity(), 0.0);
    // U+2026 is the ellipsis, the sign that the text was shortened.
    EXPECT_TRUE(recent.shownTitle().endsWith(QChar(0x2026))) << recent.shownTitle().toStdString();
    // What counts is that a path was given; this one only has to be present to replace the symbol.
    mainwindow::RecentRecordingCard withVideo(
        QStringLiteral("/nowhere/screen.mp4"), QStringLiteral("display"), QStringLiteral("Roadmap"), QString(), {});
    EXPECT_FALSE(withVideo.showsSymbol());

    mainwindow::RecordingArtworkCard art(QStringLiteral("/nowhere/screen.mp4"),
        QStringLiteral("An artwork title far too long for the tile"), QStringLiteral("A subtitle also too long here"),
        [&] { ++clicks; });
    // Taken before the hover, to compare with the grown card below.
    const QSize box = art.sizeHint();
    const QRectF column = art.textColumn();
    EXPECT_EQ(column.width(), 124.0);
    hoverAt(art, true, mainwindow::RecordingArtworkCard::kDurationMs);
    EXPECT_DOUBLE_EQ(art.scale(), mainwindow::RecordingArtworkCard::kHoverScale);
    // The growth affects the drawing alone; if the text column or the size hint changed, hovering
    // would move the neighbouring cards.
    EXPECT_EQ(art.textColumn(), column);
    EXPECT_EQ(art.sizeHint(), box);
    // The grown card still fits its margin.
    EXPECT_LE(124.0 * (art.scale() - 1) / 2, qreal(mainwindow::RecordingArtworkCard::kMargin));
    EXPECT_TRUE(art.shownTitle().endsWith(QChar(0x2026)));
    EXPECT_TRUE(art.shownSubtitle().endsWith(QChar(0x2026)));

    mainwindow::SuggestedHeroCard hero(QStringLiteral("SuggestedLandscape1"), QStringLiteral("Capture"),
        QStringLiteral("Record with calm focus and a title that is much too long for the card"),
        QStringLiteral("Everything stays on your computer \u2014 no cloud, no uploads. And a much longer tail that "
                       "would take a third and a fourth line in a card this narrow."),
        [&] { ++clicks; });
    hero.resize(300, mainwindow::SuggestedHeroCard::kHeight);
    // The card turns "Capture" into capitals itself.
    EXPECT_EQ(hero.eyebrowText(), QStringLiteral("CAPTURE"));
    EXPECT_TRUE(hero.shownTitle().endsWith(QChar(0x2026)));
    const QStringList lines = hero.subtitleLines();
    // The subtitle is held to two lines, and the second ends in the ellipsis because the text goes
    // on.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    // One picture is much taller than the card and the other much wider. Each must cover the card
    // without distortion: the 100x300 one has to be at least 300 wide here, and so at least 900
    // high.
    for (const QSize picture : { QSize(100, 300), QSize(900, 300) }) {
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        hero.setPicture(image);
        const QRectF drawn = hero.pictureRect();
        EXPECT_TRUE(drawn.contains(hero.cardRect())) << picture.width() << "x" << picture.height();
        EXPECT_NEAR(drawn.width() / drawn.height(), qreal(picture.width()) / picture.height(), 0.01);
    }
    EXPECT_FALSE(
        mainwindow::SuggestedHeroCard::bundledPicture(QStringLiteral("SuggestedLandscape2"), QSize(60, 30)).isNull());
    hero.setHover(true);
    // The zoom has its own animation and duration, apart from the hover, so it is paused and
    // positioned separately.
    hero.zoomAnimation()->pause();
    hero.zoomAnimation()->setCurrentTime(mainwindow::SuggestedHeroCard::kZoomDurationMs);
    EXPECT_DOUBLE_EQ(hero.zoom(), mainwindow::SuggestedHeroCard::kZoom);
    EXPECT_EQ(hero.cardRect(), QRectF(0, 0, 300, mainwindow::SuggestedHeroCard::kHeight)) << "the outline stays";

    // Each card is a button: the accessible name is the title, Space presses it.
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("Record product demo"));
    plain.show();
    plain.setFocus();
    QTest::keyClick(&plain, Qt::Key_Space);
    // The counter is shared, so exactly one also shows that none of the hovering above set off an
    // action.
    EXPECT_EQ(clicks, 1);
}

// Sets cards at rest beside hovered ones and saves pictures in both appearances. The cards are
// children of the two host widgets, which delete them at the end of the test.
TEST(UiHomeCards, ScreenshotsOfEachCardAtRestAndHovered)
{
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(720, 260);
    auto *row = new mainwindow::QuickActionRow(
        QStringLiteral("play.rectangle"), QStringLiteral("Record product demo"), QString(), true, {}, &host);
    row->setGeometry(16, 16, 320, row->heightForWidth(320));
    auto *rowHover = new mainwindow::QuickActionRow(
        QStringLiteral("play.rectangle"), QStringLiteral("Record product demo"), QString(), true, {}, &host);
    rowHover->setGeometry(16, 70, 320, rowHover->heightForWidth(320));
    auto *recent = new mainwindow::RecentRecordingCard(std::nullopt, QStringLiteral("macwindow"),
        QStringLiteral("Roadmap"), QStringLiteral("1m 5s \u00B7 5m"), {}, nullptr, &host);
    recent->setGeometry(16, 124, 320, recent->heightForWidth(320));
    auto *recentHover = new mainwindow::RecentRecordingCard(std::nullopt, QStringLiteral("macwindow"),
        QStringLiteral("Roadmap"), QStringLiteral("1m 5s \u00B7 5m"), {}, nullptr, &host);
    recentHover->setGeometry(16, 178, 320, recentHover->heightForWidth(320));
    auto *art = new mainwindow::RecordingArtworkCard(QStringLiteral("/nowhere/screen.mp4"), QStringLiteral("Roadmap"),
        QStringLiteral("5m"), {}, 124, nullptr, &host);
    art->move(360, 16);
    // The artwork card takes its size from its own hint, while the rows above are given a width
    // and ask for the matching height.
    art->resize(art->sizeHint());
    auto *artHover = new mainwindow::RecordingArtworkCard(QStringLiteral("/nowhere/screen.mp4"),
        QStringLiteral("Roadmap"), QStringLiteral("5m"), {}, 124, nullptr, &host);
    artHover->move(520, 16);
    artHover->resize(artHover->sizeHint());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The list names the base class so that three different card types fit in one loop. 1000 ms
    // stands for the end of the hover.
    for (mainwindow::HomeCard *card : std::initializer_list<mainwindow::HomeCard *> { rowHover, recentHover, artHover })
        hoverAt(*card, true, 1000);
    test::saveScreenshot(&host, QStringLiteral("home-cards"));

    QWidget heroes;
    heroes.setAutoFillBackground(true);
    heroes.resize(640, 190);
    auto *hero = new mainwindow::SuggestedHeroCard(QStringLiteral("SuggestedLandscape1"), QStringLiteral("Capture"),
        QStringLiteral("Record with calm focus"),
        QStringLiteral("Everything stays on your computer \u2014 no cloud, no uploads."), {}, &heroes);
    hero->setGeometry(12, 12, 300, mainwindow::SuggestedHeroCard::kHeight);
    auto *heroHover = new mainwindow::SuggestedHeroCard(QStringLiteral("SuggestedLandscape2"),
        QStringLiteral("Demo a flow"), QStringLiteral("Walk through your product"),
        QStringLiteral("Perfect for explaining features to teammates or customers."), {}, &heroes);
    heroHover->setGeometry(326, 12, 300, mainwindow::SuggestedHeroCard::kHeight);
    heroes.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&heroes));
    hoverAt(*heroHover, true, 1000);
    // hoverAt only moves the hover animation; the picture's zoom has to be brought to its end as
    // well.
    heroHover->zoomAnimation()->pause();
    heroHover->zoomAnimation()->setCurrentTime(1000);
    test::saveScreenshot(&heroes, QStringLiteral("home-hero-cards"));
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    // The override covers the theme's colours, while the hosts fill their backgrounds from their
    // palettes, so both have to change.
    host.setPalette(app::KovaTheme::widgetPalette(app::Appearance::Dark));
    heroes.setPalette(app::KovaTheme::widgetPalette(app::Appearance::Dark));
    test::saveScreenshot(&host, QStringLiteral("home-cards-dark"));
    test::saveScreenshot(&heroes, QStringLiteral("home-hero-cards-dark"));
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

// Runs the home screen inside the real ContentView, with the sheet and the walkthrough replaced by
// functions that record their calls. The clicks are made first without the grant, then with it,
// and then without it again.
TEST(UiHomeScreen, InTheWindowEachActionOpensTheSheetOnItsKindOrTheWalkthroughWithoutTheGrant)
{
    Home h;
    bool granted = true;
    QList<RecordingSourceKind> sheets;
    QList<settings::PermissionsWalkthroughStep> walkthroughs;
    mainwindow::ContentView::Stores stores;
    stores.library = h.library.get();
    stores.selectionStore = &h.selection;
    // Captures the variable by reference, so that the test can change the answer between two
    // clicks on the same view.
    stores.screenCaptureGranted = [&] { return granted; };
    stores.presentNewRecordingSheet
        = [&](QWidget *, RecordingSourceKind kind, mainwindow::MainWindowRecording::StartHandler,
              mainwindow::MainWindowRecording::SheetOpening) -> QWidget * {
        // Notes the kind and opens nothing, so the clicks that follow still reach the home screen.
        sheets << kind;
        return nullptr;
    };
    stores.presentWalkthrough = [&](QWidget *, mainwindow::MainWindowState &state, std::function<void()> closed) {
        walkthroughs << state.permissionsWalkthroughStep();
        // Reports the walkthrough as closed at once, as if the user had dismissed it.
        closed();
    };
    mainwindow::ContentView view(stores);
    view.resize(1100, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *home = view.findChild<mainwindow::HomeScreen *>();
    ASSERT_TRUE(home);

    // Without the grant (denied or not yet known): the walkthrough, no sheet, no event.
    granted = false;
    // The second suggested card stands for the application kind.
    QTest::mouseClick(home->heroCards()[1], Qt::LeftButton);
    EXPECT_TRUE(sheets.isEmpty());
    EXPECT_EQ(
        walkthroughs, QList<settings::PermissionsWalkthroughStep> { settings::PermissionsWalkthroughStep::screen });
    // The event is looked up in the standard defaults, not in h.defaults, which this view is not
    // given.
    EXPECT_FALSE(UserDefaults::standard().contains(mainwindow::MainWindowRecording::kFirstRecordingModalOpenedKey))
        << "no first-sheet event without the sheet";
    // Emptied so that the check after the granted clicks sees only what those clicks caused.
    walkthroughs.clear();
    granted = true;

    for (mainwindow::QuickActionRow *row : home->quickActions())
        QTest::mouseClick(row, Qt::LeftButton);
    for (mainwindow::SuggestedHeroCard *hero : home->heroCards())
        QTest::mouseClick(hero, Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::standard().contains(mainwindow::MainWindowRecording::kFirstRecordingModalOpenedKey));
    EXPECT_EQ(sheets,
        (QList<RecordingSourceKind> { RecordingSourceKind::display, RecordingSourceKind::application,
            RecordingSourceKind::window, RecordingSourceKind::display, RecordingSourceKind::application }));
    EXPECT_TRUE(walkthroughs.isEmpty());

    // Without the grant: the walkthrough at its first page, no sheet, and the kind stays.
    granted = false;
    sheets.clear();
    // The third quick action is the window kind, which must still be remembered below although no
    // sheet opened.
    QTest::mouseClick(home->quickActions()[2], Qt::LeftButton);
    EXPECT_TRUE(sheets.isEmpty());
    EXPECT_EQ(
        walkthroughs, QList<settings::PermissionsWalkthroughStep> { settings::PermissionsWalkthroughStep::screen });
    EXPECT_EQ(view.recording()->deepLinkPreferredKind, RecordingSourceKind::window);

    // A card of a take without its screen file selects it; the home stays.
    h.library->saveMeta(take(QStringLiteral("Gone")));
    // The take was saved while the view was already open, so its card may appear only after some
    // events have run. The wait also makes sure that first() has a card to return.
    ASSERT_TRUE(test::waitUntil([&] { return !home->recentCards().isEmpty(); }));
    QTest::mouseClick(home->recentCards().first(), Qt::LeftButton);
    ASSERT_TRUE(h.selection.selectedRecording());
    EXPECT_EQ(view.detailPage(), mainwindow::DetailPage::home);
}
