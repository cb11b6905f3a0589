/*
 * Each case builds capture sources by value through three small builders and checks what
 * RecordingSource derives from them: identifier, title, subtitle, kind, equality, simulator
 * detection and window chrome insets. Most cases are tables of input and expected result, looped
 * over with the row's name or key printed on failure. The identifier strings and raw kind names
 * are compared literally, so a change of format shows up here first. No state passes from one test
 * to the next.
 */
#include "capture/RecordingSource.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>
#include <QSet>

using namespace ombrix;
using namespace ombrix::recording;

namespace {

// The default size is the one the subtitle rows expect as "1512 × 982", so changing it here breaks
// those rows.
DisplaySource display(quint32 id, int width = 1512, int height = 982)
{
    DisplaySource d;
    d.id = id;
    d.name = QStringLiteral("Main Display");
    d.width = width;
    d.height = height;
    return d;
}

// Leaving out the bundle gives a window with no identity at all, which is a different input from
// an empty string. The process ID is fixed because the window's identifier is built from the
// window number alone.
WindowSource window(quint32 id, QString title, QString appName, std::optional<QString> bundle = std::nullopt,
    int width = 800, int height = 600)
{
    WindowSource w;
    w.id = id;
    w.title = std::move(title);
    w.appName = std::move(appName);
    w.bundleIdentifier = std::move(bundle);
    w.processID = 812;
    w.width = width;
    w.height = height;
    return w;
}

// The bundle identifier is left unset; a test that needs one assigns it afterwards.
ApplicationSource application(qint32 pid, quint32 displayID, QString name = QStringLiteral("Notes"))
{
    ApplicationSource a;
    a.id = pid;
    a.name = std::move(name);
    a.displayID = displayID;
    return a;
}

} // namespace

// Parsing is exact: a capital letter, a leading space or a null string gives no kind. The text for
// the imported kind is "import", so the enumerator's own name, "imported", must be refused.
TEST(RecordingSourceKind, RawValuesParseExactly)
{
    const QList<std::pair<QString, std::optional<RecordingSourceKind>>> cases {
        { QStringLiteral("display"), RecordingSourceKind::display },
        { QStringLiteral("window"), RecordingSourceKind::window },
        { QStringLiteral("application"), RecordingSourceKind::application },
        { QStringLiteral("import"), RecordingSourceKind::imported },
        { QStringLiteral("imported"), std::nullopt },
        { QStringLiteral("Display"), std::nullopt },
        { QStringLiteral(" display"), std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &[raw, kind] : cases)
        EXPECT_EQ(recordingSourceKindFromRawValue(raw), kind) << raw.toStdString();
    // Round trip over the listed kinds: the text a kind is written as must parse back to the same
    // kind.
    for (RecordingSourceKind kind : allRecordingSourceKinds())
        EXPECT_EQ(recordingSourceKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(RecordingSourceKind::imported), QStringLiteral("import"));
    // JSON uses the same raw text, but a failed decode throws where the plain parser returns an
    // empty optional.
    EXPECT_EQ(json::JsonCodec<RecordingSourceKind>::encode(RecordingSourceKind::imported), QJsonValue("import"));
    EXPECT_THROW(json::decode<RecordingSourceKind>(QJsonValue("imported")), json::DecodeError);
}

TEST(RecordingSource, IdentifiersTitlesAndSubtitles)
{
    struct Case {
        RecordingSource source;
        QString id, title, subtitle;
    };
    // An application's identifier is process ID, then display ID, so process 812 on display 3
    // gives "app:812:3". Two rows test the number formats: the process ID is signed and keeps its
    // minus, while 4294967295 is the largest 32-bit unsigned value and would print as -1 if it
    // passed through a signed 32-bit integer.
    const QList<Case> cases {
        { display(1), "display:1", "Main Display", QString::fromUtf8("1512 × 982") },
        { window(77, "Shopping list", "Notes"), "window:77", "Shopping list", QString::fromUtf8("Notes · 800 × 600") },
        // An untitled window shows its application's name and the size alone.
        { window(78, QString(), "Finder"), "window:78", "Finder", QString::fromUtf8("800 × 600") },
        { application(812, 3), "app:812:3", "Notes", "On main display" },
        { application(-5, 1), "app:-5:1", "Notes", "On main display" },
        { display(4294967295u), "display:4294967295", "Main Display", QString::fromUtf8("1512 × 982") },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.source.id(), c.id);
        EXPECT_EQ(c.source.title(), c.title) << c.id.toStdString();
        EXPECT_EQ(c.source.subtitle(), c.subtitle) << c.id.toStdString();
    }
    EXPECT_EQ(RecordingSource(display(1)).kind(), RecordingSourceKind::display);
    // The kind comes from the type of source held, so empty title and application name make no
    // difference.
    EXPECT_EQ(RecordingSource(window(1, "", "")).kind(), RecordingSourceKind::window);
    EXPECT_EQ(RecordingSource(application(1, 1)).kind(), RecordingSourceKind::application);
}

TEST(RecordingSource, EqualityAndHashFollowTheCaseAndKey)
{
    // Same ID with another name and width: details that can change while a display stays the same
    // must not affect equality. The hash has to agree, or a QSet could keep both copies.
    DisplaySource renamed = display(1);
    renamed.name = QStringLiteral("Display 2");
    renamed.width = 10;
    EXPECT_EQ(RecordingSource(display(1)), RecordingSource(renamed));
    EXPECT_EQ(qHash(RecordingSource(display(1))), qHash(RecordingSource(renamed)));
    // Same number, different case.
    EXPECT_NE(RecordingSource(display(7)), RecordingSource(window(7, "", "")));
    // Both halves of the application key count: one process on two displays is two sources,
    // whereas the name is ignored.
    EXPECT_NE(RecordingSource(application(812, 1)), RecordingSource(application(812, 2)));
    EXPECT_EQ(RecordingSource(application(812, 1, "A")), RecordingSource(application(812, 1, "B")));

    // Four sources go in, but the first two are equal, so three remain.
    QSet<RecordingSource> set { RecordingSource(display(1)), RecordingSource(renamed),
        RecordingSource(window(1, "", "")), RecordingSource(application(1, 1)) };
    EXPECT_EQ(set.size(), 3);
}

TEST(RecordingSource, SimulatorTest)
{
    struct Case {
        QString appName;
        std::optional<QString> bundle;
        bool simulator;
    };
    // The application name matches when it contains "simulator" in either case, whatever the
    // bundle says. A bundle identifier has to match as a whole, ignoring case:
    // "com.apple.CoreSimulator.SimulatorTrampoline" begins with a listed identifier and still
    // doesn't count.
    const QList<Case> cases {
        { "Simulator", std::nullopt, true },
        { "Simulator", QStringLiteral("com.google.chrome"), true },
        { "iOS simulator helper", QStringLiteral("org.example"), true },
        { "Phone", QStringLiteral("com.apple.iPhoneSimulator"), true },
        { "Pad", QStringLiteral("com.apple.ipadsimulator"), true },
        { "Core", QStringLiteral("com.apple.CoreSimulator.SimulatorTrampoline"), false },
        { "Core", QStringLiteral("com.apple.coresimulator.simulator"), true },
        { "Notes", std::nullopt, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordingSource(window(1, "t", c.appName, c.bundle)).isSimulator(), c.simulator)
            << c.appName.toStdString();
    EXPECT_FALSE(RecordingSource(display(1)).isSimulator());
    // Name and bundle would both match for a window, yet an application source is not treated as a
    // simulator.
    ApplicationSource simulatorApp = application(1, 1, QStringLiteral("Simulator"));
    simulatorApp.bundleIdentifier = QStringLiteral("com.apple.iphonesimulator");
    EXPECT_FALSE(RecordingSource(simulatorApp).isSimulator());
}

TEST(RecordingSource, WindowChromeInsetsRules)
{
    // Three ways a title bar can come about: extents of 22 at the top mean the window manager drew
    // a frame, the client-side flag means the program drew its own, and the borderless window has
    // neither.
    WindowSource serverDecorated = window(1, "t", "Terminal", QStringLiteral("xterm"));
    serverDecorated.platformWindow.frameExtents = QMargins(1, 22, 1, 1);
    WindowSource decoratedBrowser = window(1, "t", "Firefox", QStringLiteral("firefox"));
    decoratedBrowser.platformWindow.frameExtents = QMargins(1, 22, 1, 1);
    WindowSource clientDecorated = window(1, "t", "Notes", QStringLiteral("org.gnome.notes"));
    clientDecorated.platformWindow.clientSideDecorated = true;
    WindowSource borderless = window(1, "t", "Notes", QStringLiteral("org.gnome.notes"));

    struct Case {
        const char *name;
        RecordingSource source;
        bool trusted;
        ChromeInsets insets;
    };
    // The rows fix the order of the rules. The simulator comes first and ignores the flag passed
    // in, even with a browser's bundle. A browser comes next and gets 76 only when the flag is
    // true; a window manager's frame adds nothing to that. After these, only a title bar the
    // program declares gives an inset, 28.
    const QList<Case> cases {
        { "display", display(1), true, {} },
        { "application", application(1, 1), true, {} },
        { "simulator", window(1, "t", "Simulator"), true, { 60, 1, 0, 1 } },
        { "simulator beats browser", window(1, "t", "Simulator", QStringLiteral("com.google.chrome")), false,
            { 60, 1, 0, 1 } },
        { "browser, trusted: toolbar fallback", window(1, "t", "Chrome", QStringLiteral("com.google.chrome")), true,
            { 76, 0, 0, 0 } },
        { "browser, case-insensitive", window(1, "t", "Safari", QStringLiteral("com.apple.Safari")), true,
            { 76, 0, 0, 0 } },
        { "browser, untrusted", window(1, "t", "Chrome", QStringLiteral("com.google.chrome")), false, {} },
        { "browser by window class", window(1, "t", "Google-chrome", QStringLiteral("google-chrome")), true,
            { 76, 0, 0, 0 } },
        { "browser with a window-manager title bar", decoratedBrowser, true, { 76, 0, 0, 0 } },
        { "program-drawn title bar it declares", clientDecorated, true, { 28, 0, 0, 0 } },
        { "borderless, nobody draws a title bar", borderless, true, {} },
        { "no identity, no title bar", window(1, "t", "Notes"), true, {} },
        { "title bar drawn by the window manager", serverDecorated, true, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.source.windowChromeInsets(c.trusted), c.insets) << c.name;
}

TEST(RecordingSource, BrowserSetsAreLowerCase)
{
    // The count is pinned, so adding or removing a browser means updating this number too.
    EXPECT_EQ(RecordingSource::measuredBrowserBundleIDs().size(), 15);
    for (const auto *set : { &RecordingSource::measuredBrowserBundleIDs(),
             &RecordingSource::measuredBrowserWindowClasses(), &RecordingSource::simulatorBundleIDs() }) {
        // Input in capitals is matched as well, as the Opera line below shows, so an entry with a
        // capital letter could never be found.
        for (const QString &id : *set)
            EXPECT_EQ(id, id.toLower());
    }
    EXPECT_TRUE(RecordingSource::isMeasuredBrowser(QStringLiteral("COM.OPERASOFTWARE.OPERA")));
    // A missing and an empty identifier both mean "not a browser".
    EXPECT_FALSE(RecordingSource::isMeasuredBrowser(std::nullopt));
    EXPECT_FALSE(RecordingSource::isMeasuredBrowser(QString()));
}
