/*
 * Checks how a screenshot gets its display, file name, folder and failure text, first through the
 * service's static functions and then through whole captures over a fake capture layer. The
 * fixture hands the service an environment whose clock, pointer, capture layer, toasts and cropper
 * callback belong to the test, so names are predictable and results can be read back from members.
 * A whole-capture test arranges those members, runs the capture to its end, and then looks at the
 * files, cropper calls, events and toasts it left behind. A temporary home is set up before the
 * settings and folders are used.
 */
#include "capture/ScreenshotService.h"
#include "app/RecordingAnalyticsSink.h"
#include "foundation/AppEvents.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeScreenCapture.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ombrix;
using capture::ScreenshotError;
using capture::ScreenshotFileError;
using capture::ScreenshotService;
using platform::CaptureDisplay;

namespace {

CaptureDisplay display(quint32 id, QRect geometry, bool primary = false)
{
    CaptureDisplay d;
    d.id = id;
    d.monitorName = QStringLiteral("M%1").arg(id);
    d.nativeGeometry = geometry;
    d.primary = primary;
    return d;
}

// A function rather than a constant, so that the pictures path is asked for only once a test has
// its temporary home in place.
QString shotsRoot()
{
    return QDir(Paths::pictures()).filePath(QStringLiteral("Ombrix Screenshots"));
}

} // namespace

TEST(ScreenshotNames, SanitizedFolderNames)
{
    // Outer spaces and leading dots go, while a dot inside a name stays. Characters such as a
    // colon or slash each become one dash, so three slashes give three dashes, but three dots
    // leave nothing. The limit is 96 characters: 95 letters and two emoji keep the first emoji,
    // although the result is then 97 UTF-16 units long.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        { QStringLiteral("  Client: A/B \n"), QStringLiteral("Client- A-B") },
        { QStringLiteral("..hidden"), QStringLiteral("hidden") },
        { QStringLiteral("..."), QString() },
        { QStringLiteral("///"), QStringLiteral("---") },
        { QStringLiteral("a\\b|c*d?e\"f<g>h"), QStringLiteral("a-b-c-d-e-f-g-h") },
        { QStringLiteral(" .a.b "), QStringLiteral("a.b") },
        { QString(200, QLatin1Char('x')), QString(96, QLatin1Char('x')) },
        // Characters, not code units: an emoji counts once.
        { QString(95, QLatin1Char('y')) + QStringLiteral("😀😀"), QString(95, QLatin1Char('y')) + QStringLiteral("😀") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScreenshotService::sanitizedFolderName(c.input), c.expected) << c.input.toStdString();
}

TEST(ScreenshotNames, OnlyTheExactDesktopValueSelectsTheDesktop)
{
    using D = ScreenshotService::Destination;
    // An unset value and every near miss fall back to the project folder. The match is neither
    // trimmed nor case-folded, so a leading space or a capital D is enough to miss.
    EXPECT_EQ(ScreenshotService::destinationFromStoredValue(std::nullopt), D::project);
    EXPECT_EQ(ScreenshotService::destinationFromStoredValue(QStringLiteral("desktop")), D::desktop);
    for (const char *other : { "Desktop", "DESKTOP", " desktop", "project", "" })
        EXPECT_EQ(ScreenshotService::destinationFromStoredValue(QString::fromUtf8(other)), D::project) << other;
    EXPECT_EQ(ScreenshotService::allDestinations(), (QList<D> { D::project, D::desktop }));
    EXPECT_EQ(ScreenshotService::rawValue(D::desktop), QStringLiteral("desktop"));
}

TEST(ScreenshotNames, TimestampIsLocalTimeInTheFixedPattern)
{
    // The expected text is built from the same local time, so the test holds in whatever zone the
    // machine is set to.
    const QDateTime local(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::LocalTime);
    EXPECT_EQ(ScreenshotService::timestamp(local), QStringLiteral("2025-03-07 at 14.05.09"));
    // A time given in UTC is shown in the local zone.
    EXPECT_EQ(ScreenshotService::timestamp(local.toUTC()), QStringLiteral("2025-03-07 at 14.05.09"));
}

TEST(ScreenshotNames, DestinationFolders)
{
    test::TempHome home;
    using D = ScreenshotService::Destination;
    const QString root = shotsRoot();
    EXPECT_EQ(ScreenshotService::destinationFolder(D::project, QStringLiteral("Screenshots")),
        root + QStringLiteral("/Screenshots"));
    EXPECT_EQ(ScreenshotService::destinationFolder(D::project, QStringLiteral("Client: A/B")),
        root + QStringLiteral("/Client- A-B"));
    // Two dots sanitize to an empty name, so the result is the screenshots root and not its
    // parent. An empty and an absent project name end in the same place.
    EXPECT_EQ(ScreenshotService::destinationFolder(D::project, QStringLiteral("..")), root);
    EXPECT_EQ(ScreenshotService::destinationFolder(D::project, QString()), root);
    EXPECT_EQ(ScreenshotService::destinationFolder(D::project, std::nullopt), root);
    // The desktop destination takes no subfolder, so the project name has no effect here.
    EXPECT_EQ(ScreenshotService::destinationFolder(D::desktop, QStringLiteral("Screenshots")), Paths::desktop());
}

TEST(ScreenshotNames, ANameInUseOrOnDiskGetsACounter)
{
    test::TempHome home;
    const QString folder = home.path() + QStringLiteral("/a/b");
    const QDateTime at(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::LocalTime);
    // Asking for a name also creates the missing folders, both levels of them here, but not the
    // file itself.
    const QString first = ScreenshotService::destinationURL(folder, at, {});
    EXPECT_EQ(first, folder + QStringLiteral("/Ombrix 2025-03-07 at 14.05.09.png"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // An empty file is enough to make the name count as taken for the next call.
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = ScreenshotService::destinationURL(folder, at, {});
    EXPECT_EQ(second, folder + QStringLiteral("/Ombrix 2025-03-07 at 14.05.09 (2).png"));
    // The first name is taken on disk and the second only by the list passed in, as no file was
    // made for it. Both sources have to be consulted to arrive at (3).
    EXPECT_EQ(ScreenshotService::destinationURL(folder, at, { second }),
        folder + QStringLiteral("/Ombrix 2025-03-07 at 14.05.09 (3).png"));

    // A file where the folder should be.
    QFile(home.path() + QStringLiteral("/blocked")).open(QIODevice::WriteOnly);
    // A folder cannot be made beneath a plain file, and the caller learns of this through an
    // exception and not an empty path.
    EXPECT_THROW(
        ScreenshotService::destinationURL(home.path() + QStringLiteral("/blocked/x"), at, {}), ScreenshotFileError);
}

TEST(ScreenshotDisplays, TheDisplayUnderThePointerElseThePrimaryElseTheFirst)
{
    const QList<CaptureDisplay> displays { display(1, QRect(0, 0, 1000, 800), true),
        display(2, QRect(1000, 0, 920, 800)) };
    const QList<CaptureDisplay> noPrimary { display(3, QRect(0, 0, 100, 100)), display(4, QRect(100, 0, 100, 100)) };
    // The displays touch at x 1000, and that column belongs to the right one, while (999.5, 799.5)
    // is still within the left one's 1000 by 800. A point outside them all, or no pointer, gives
    // the primary. With no primary the first in the list is taken, so (-10, -10) gives 3, and an
    // empty list gives no display.
    const struct {
        QList<CaptureDisplay> displays;
        std::optional<QPointF> pointer;
        std::optional<quint32> expected;
    } cases[] = {
        { displays, QPointF(1500, 300), 2 },
        { displays, QPointF(1000, 0), 2 },
        { displays, QPointF(999.5, 799.5), 1 },
        { displays, QPointF(5000, 5000), 1 },
        { displays, std::nullopt, 1 },
        { noPrimary, QPointF(150, 50), 4 },
        { noPrimary, QPointF(-10, -10), 3 },
        { {}, QPointF(0, 0), std::nullopt },
    };
    for (const auto &c : cases) {
        // Reduced to an optional id, so that the case without displays is compared in the same way
        // as the others.
        const auto chosen = ScreenshotService::displayUnderPointer(c.displays, c.pointer);
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected);
    }
}

TEST(ScreenshotFailures, ReasonsAreCaseNamesOrScrubbedTextCutTo120)
{
    EXPECT_EQ(
        ScreenshotService::failureReason(std::make_exception_ptr(ScreenshotError(ScreenshotError::Kind::noDisplay))),
        QStringLiteral("noDisplay"));
    EXPECT_EQ(ScreenshotService::failureReason(
                  std::make_exception_ptr(ScreenshotError(ScreenshotError::Kind::encodingFailed))),
        QStringLiteral("encodingFailed"));
    const QString longText = QString(200, QLatin1Char('e'));
    // The text of a file error is cut from 200 characters to 120, whereas the errors above are
    // reported by the bare name of their kind.
    EXPECT_EQ(ScreenshotService::failureReason(std::make_exception_ptr(ScreenshotFileError(longText))),
        QString(120, QLatin1Char('e')));
    // An error text may quote a full path, and the home folder in it would name the user, so it
    // has to be gone from the reason.
    const QString withPath = QStringLiteral("Couldn't create the folder “%1/Pictures/x”.").arg(QDir::homePath());
    EXPECT_FALSE(ScreenshotService::failureReason(std::make_exception_ptr(ScreenshotFileError(withPath)))
                     .contains(QDir::homePath()));
    // The description is the sentence shown to the user, while the reason for the same error is
    // the short name checked above.
    EXPECT_EQ(ScreenshotService::failureDescription(
                  std::make_exception_ptr(ScreenshotError(ScreenshotError::Kind::noDisplay))),
        QStringLiteral("No display was reported by the X server."));
}

// The whole operation over a fake capture layer.
class ScreenshotCapture : public ::testing::Test {
public:
    ScreenshotCapture()
        : scoped(analytics)
        , clock(0, QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::LocalTime))
    {
        // The two displays differ in size and id, so both the size of a written image and its
        // colour tell which one was captured.
        fake.setContent({ { display(7, QRect(0, 0, 640, 400), true), display(9, QRect(640, 0, 320, 200)) }, {}, {} });
        environment.defaults = &UserDefaults::standard();
        environment.toasts = &toasts;
        environment.clock = &clock;
        // These callbacks read the fixture's members when they are called, so a test may change
        // the pointer or the fake's content after construction and the next capture sees it.
        environment.screenCapture = [this]() -> platform::ScreenCapture & { return fake; };
        environment.pointerPosition = [this] { return pointer; };
        environment.openCropper = [this](const QString &path) { cropped << path; };
        connect();
    }

    void connect()
    {
        // The events object is shared by the process and outlives the fixture. Using the receiver
        // as context ends the connection when the fixture goes, so a later notification cannot
        // reach a destroyed test.
        QObject::connect(&AppEvents::shared(), &AppEvents::posted, &receiver, [this](const QString &name) {
            if (name == ScreenshotService::kScreenshotsDidChangeNotification)
                ++notifications;
        });
    }

    // Returns only when the capture has finished, so files and counters can be read straight away.
    // An empty project name and no project at all are different inputs: the first still counts as
    // an active project in the analytics.
    void run(std::optional<QString> project)
    {
        auto task = ScreenshotService::capture(std::move(project), environment);
        QCoro::waitFor(std::move(task));
    }

    // Members are built in this order and destroyed in reverse. The home comes first so that it is
    // in place before the constructor's body asks for the settings, and the sink must exist before
    // the scope that installs it and outlast it.
    test::TempHome home;
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink scoped;
    app::ToastCenter toasts;
    VirtualClock clock;
    platform::FakeScreenCapture fake;
    // On display 9, which is not the primary, so a capture that ignored the pointer would give the
    // wrong size.
    std::optional<QPointF> pointer = QPointF(700, 50);
    ScreenshotService::Environment environment;
    QStringList cropped;
    QObject receiver;
    int notifications = 0;
};

TEST_F(ScreenshotCapture, WritesTheDisplayUnderThePointerIntoTheProjectFolder)
{
    run(QStringLiteral("Screenshots"));
    const QString expected = shotsRoot() + QStringLiteral("/Screenshots/Ombrix 2025-03-07 at 14.05.09.png");
    ASSERT_EQ(cropped, QStringList { expected });
    const QImage written(expected);
    EXPECT_EQ(written.size(), QSize(320, 200));
    // The fake's colour for id 9 shows that the pixels came from that display and were not merely
    // cut to its size.
    EXPECT_EQ(written.pixel(100, 100), platform::FakeScreenCapture::colourFor(9));
    const auto requests = fake.requests();
    // One capture makes exactly one grab, and it asks for the cursor to be drawn.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.first().options.drawCursor);
    const auto captured = analytics.last(app::AppAnalytics::Event::screenshotCaptured);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->value(QStringLiteral("destination")), app::AppAnalytics::Value("project"));
    EXPECT_EQ(captured->value(QStringLiteral("has_active_project")), app::AppAnalytics::Value(true));
    EXPECT_EQ(captured->value(QStringLiteral("width_px")), app::AppAnalytics::Value(320));
    EXPECT_EQ(captured->value(QStringLiteral("height_px")), app::AppAnalytics::Value(200));
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST_F(ScreenshotCapture, TwoCapturesInOneSecondKeepTwoFiles)
{
    // Both captures are started before either is waited for, and the clock stands still, so both
    // want the same name. The second has to avoid the first one's name even if that file is not on
    // disk yet.
    auto first = ScreenshotService::capture(QStringLiteral("Screenshots"), environment);
    auto second = ScreenshotService::capture(QStringLiteral("Screenshots"), environment);
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    const QString folder = shotsRoot() + QStringLiteral("/Screenshots/");
    // Compared as a set, because the order in which the two captures finish is not part of the
    // rule.
    EXPECT_EQ(QSet<QString>(cropped.begin(), cropped.end()),
        (QSet<QString> { folder + QStringLiteral("Ombrix 2025-03-07 at 14.05.09.png"),
            folder + QStringLiteral("Ombrix 2025-03-07 at 14.05.09 (2).png") }));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(notifications, 2);
}

TEST_F(ScreenshotCapture, TheDesktopSettingSavesToTheDesktopOnlyWhenExact)
{
    UserDefaults::standard().setString(ScreenshotService::kDestinationKey, QStringLiteral("desktop"));
    // With no pointer position the primary display is taken, hence the 640 by 400 image below.
    pointer.reset();
    run(QString());
    ASSERT_EQ(cropped.size(), 1);
    EXPECT_EQ(QFileInfo(cropped.first()).path(), Paths::desktop());
    EXPECT_EQ(QImage(cropped.first()).size(), QSize(640, 400));
    auto captured = analytics.last(app::AppAnalytics::Event::screenshotCaptured);
    EXPECT_EQ(captured->value(QStringLiteral("destination")), app::AppAnalytics::Value("desktop"));
    EXPECT_EQ(captured->value(QStringLiteral("has_active_project")), app::AppAnalytics::Value(true));

    // The capital letter makes this an unknown value, so the project rule applies. As no project
    // is given either, the file lands in the screenshots root itself.
    UserDefaults::standard().setString(ScreenshotService::kDestinationKey, QStringLiteral("Desktop"));
    run(std::nullopt);
    ASSERT_EQ(cropped.size(), 2);
    EXPECT_EQ(QFileInfo(cropped.last()).path(), shotsRoot());
    captured = analytics.last(app::AppAnalytics::Event::screenshotCaptured);
    EXPECT_EQ(captured->value(QStringLiteral("destination")), app::AppAnalytics::Value("project"));
    EXPECT_EQ(captured->value(QStringLiteral("has_active_project")), app::AppAnalytics::Value(false));
}

TEST_F(ScreenshotCapture, FailuresGiveOneWarningToastAndOneFailedEvent)
{
    // Each case names the text for the user and the reason for analytics separately. They differ
    // when there is no display, a sentence against a case name, and are the same for a capture
    // error that brings its own message.
    const struct {
        const char *what;
        std::function<void(ScreenshotCapture &)> arrange;
        QString detail;
        QString reason;
    } cases[] = {
        { "no displays", [](ScreenshotCapture &t) { t.fake.setContent({}); },
            QStringLiteral("No display was reported by the X server."), QStringLiteral("noDisplay") },
        { "listing fails",
            [](ScreenshotCapture &t) {
                t.fake.setFailure(platform::CaptureError(
                    platform::CaptureError::Kind::ConnectionLost, QStringLiteral("The X server went away.")));
            },
            QStringLiteral("The X server went away."), QStringLiteral("The X server went away.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        analytics.clear();
        cropped.clear();
        notifications = 0;
        // A copy, because dismissing a toast changes the list that the loop would otherwise be
        // walking.
        const auto earlier = toasts.toasts();
        for (const auto &toast : earlier)
            toasts.dismiss(toast.id);
        // A failure set on the fake stays until cleared, so the working state is restored first
        // and the case's own change is applied on top of it. In the other order the reset would
        // undo the case.
        fake.setFailure(std::nullopt);
        fake.setContent({ { display(7, QRect(0, 0, 64, 40), true) }, {}, {} });
        c.arrange(*this);
        run(QStringLiteral("Screenshots"));
        ASSERT_EQ(toasts.toasts().size(), 1);
        EXPECT_EQ(toasts.toasts().first().level, app::ToastCenter::Level::warning);
        EXPECT_EQ(toasts.toasts().first().title, QStringLiteral("Screenshot failed"));
        EXPECT_EQ(toasts.toasts().first().detail, c.detail);
        EXPECT_EQ(analytics.count(app::AppAnalytics::Event::screenshotFailed), 1);
        EXPECT_EQ(analytics.last(app::AppAnalytics::Event::screenshotFailed)->value(QStringLiteral("reason")),
            app::AppAnalytics::Value(c.reason));
        EXPECT_FALSE(analytics.contains(app::AppAnalytics::Event::screenshotCaptured));
        EXPECT_EQ(notifications, 0);
        EXPECT_TRUE(cropped.isEmpty());
    }
}

TEST_F(ScreenshotCapture, AnUnwritablePicturesFolderFailsWithTheFolderError)
{
    // A file in place of the folder stops even root from writing there.
    QDir().mkpath(QFileInfo(Paths::pictures()).path());
    // The file can take the folder's name only once the folder is gone, and opening a file does
    // not create its parents, which is why the parent is made first.
    QDir(Paths::pictures()).removeRecursively();
    QFile(Paths::pictures()).open(QIODevice::WriteOnly);
    run(QStringLiteral("Screenshots"));
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts().first().title, QStringLiteral("Screenshot failed"));
    EXPECT_TRUE(toasts.toasts().first().detail->startsWith(QStringLiteral("Couldn't create the folder")));
    const auto failed = analytics.last(app::AppAnalytics::Event::screenshotFailed);
    ASSERT_TRUE(failed);
    const QString reason = *failed->value(QStringLiteral("reason")).string();
    EXPECT_LE(reason.size(), 120);
    // The toast may quote the path of the folder, but the reason sent to analytics must not hold
    // any path under this home.
    EXPECT_FALSE(reason.contains(home.path()));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(cropped.isEmpty());
}
