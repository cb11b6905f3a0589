// Source thumbnails and icons on the harness's X display: a covered window shows its
// own content, a display leaves this application's sheet out, and published window
// icons are read at the size asked for.
#include "X11TestDesktop.h"

#include "capture/ScreenCapturePermission.h"
#include "capture/SourceThumbnails.h"
#include "capture/ui/SourceThumbnailView.h"
#include "foundation/Async.h"
#include "recording/SourceCatalog.h"
#include "recording/SourceIcons.h"
#include "recording/ui/NewRecordingSheet.h"
#include "recording/ui/SourceGridView.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;

namespace {

constexpr QRgb kRed = 0xffd02020;
constexpr QRgb kBlue = 0xff2040d0;

// Compares each colour channel with a tolerance of 23 and ignores alpha, so scaling may shift a
// colour a little. The two test colours can't be mixed up: their reds are 208 and 32, which is 176
// apart.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24
        && std::abs(qBlue(a) - qBlue(b)) < 24;
}

// Loads a fresh catalog on each round until the id turns up, as a new window may not be listed at
// once. On a timeout the result is empty, so callers have to check it.
std::optional<recording::RecordingSource> waitForSource(platform::ScreenCapture &capture, const QString &id)
{
    std::optional<recording::RecordingSource> found;
    waitUntil([&] {
        found = ombrix::waitFor(recording::SourceCatalog::load(false, &capture)).source(id);
        return found.has_value();
    });
    return found;
}

// Publishes icons on a window in the _NET_WM_ICON layout: for each picture its width, its height
// and then its ARGB pixels, one 32-bit value each. Sizes of 16, 64 and 128 give 258 + 4098 + 16386
// = 20742 values.
void setIcon(quint32 window, const QList<std::pair<QSize, QRgb>> &sizes)
{
    std::vector<quint32> values;
    for (const auto &[size, colour] : sizes) {
        values.push_back(quint32(size.width()));
        values.push_back(quint32(size.height()));
        // One value per pixel, all the same colour, so a reader can tell from any pixel which of
        // the pictures it was given.
        values.insert(values.end(), size_t(size.width() * size.height()), colour);
    }
    // The window belongs to another process. X lets any client change a window's properties, so a
    // short connection of its own is enough.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const quint32 atom = internAtom("_NET_WM_ICON");
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_CARDINAL, 32, quint32(values.size()), values.data());
    xcb_flush(c);
    // Asking for the input focus is a round trip: its reply comes only after the server has
    // handled the property change before it. Without it the function could return while the icon
    // is still on its way. The reply is the caller's to free.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

} // namespace

TEST(IntegrationSheetThumbnails, CoveredWindowShowsItselfAndDisplaysLeaveTheSheetOut)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    auto capture = platform::ScreenCapture::createX11();
    // The order matters: the red window has to be up before the blue one starts, so that the blue
    // one comes out on top.
    TestWindowProcess below("ombrix-thumb-below", "OmbrixThumbBelow", "Thumb below", kRed, QRect(100, 100, 500, 400));
    ASSERT_TRUE(below.isRunning());
    ASSERT_TRUE(waitForWindow(*capture, below.window()));
    // Covers the red window completely: x 60 to 1060 and y 60 to 860, around x 100 to 600 and y
    // 100 to 500. A picture cut out of the screen would therefore be blue at the red window's
    // centre.
    TestWindowProcess above("ombrix-thumb-above", "OmbrixThumbAbove", "Thumb above", kBlue, QRect(60, 60, 1000, 800));
    ASSERT_TRUE(above.isRunning());
    ASSERT_TRUE(waitForWindow(*capture, above.window()));

    const auto covered = waitForSource(*capture, QStringLiteral("window:%1").arg(below.window()));
    ASSERT_TRUE(covered);
    std::optional<QImage> picture;
    // Repeated because a window can be listed before it has painted. The grab may also fail for a
    // while, which gives no picture.
    ASSERT_TRUE(waitUntil([&] {
        picture = capture::grabSourceThumbnail(*capture, *covered, 360);
        return picture && near(picture->pixel(picture->width() / 2, picture->height() / 2), kRed);
    })) << "the covered window's thumbnail shows its own colour";
    // The request is bounded by a width of 360, and the picture must have just the size worked out
    // from the source's own size.
    EXPECT_EQ(picture->size(), capture::thumbnailRequestSize(capture::thumbnailSourceSize(*covered), 360));

    // The sheet of this process over the blue window: the display's picture shows blue there.
    capture::ScreenCapturePermission permission;
    capture::AccessibilityPermission accessibility;
    recording::NewRecordingSheetModel::Environment environment;
    environment.permission = &permission;
    environment.accessibility = &accessibility;
    environment.loadCatalog = [&capture]() { return recording::SourceCatalog::load(false, capture.get()); };
    recording::NewRecordingSheet sheet(environment, recording::RecordingSourceKind::display, {});
    sheet.resize(sheet.minimumSize());
    // The sheet has to lie with its centre over the blue window, since that centre is the point
    // looked up in the display's picture.
    sheet.move(300, 250);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Being exposed doesn't mean that the sheet's pixels are on the screen yet. A short wait makes
    // sure there is a sheet to leave out.
    QTest::qWait(200);
    // Used below together with the display's native geometry, so the two must share one scale: the
    // test needs a device pixel ratio of 1.
    const QPoint sheetCentre = sheet.geometry().center();
    const auto snapshot = ombrix::waitFor(recording::SourceCatalog::load(false, capture.get()));
    ASSERT_FALSE(snapshot.displays.isEmpty());
    const recording::RecordingSource display(snapshot.displays.first());
    const QRect screen = snapshot.displays.first().platformDisplay.nativeGeometry;
    ASSERT_TRUE(waitUntil([&] {
        picture = capture::grabSourceThumbnail(*capture, display, 360);
        if (!picture)
            return false;
        // Scales the sheet's centre from screen to thumbnail pixels. The product comes before the
        // division because these are integers: x 680 on a screen 1920 wide gives 680 * 360 / 1920
        // = 127 in a picture 360 wide, while dividing first would give 0.
        const QPoint at((sheetCentre.x() - screen.x()) * picture->width() / screen.width(),
            (sheetCentre.y() - screen.y()) * picture->height() / screen.height());
        return near(picture->pixel(at), kBlue);
    })) << "the display's thumbnail leaves the sheet out";
}

// Both sheets use the same loader and cache, so an old picture of the display could be served
// again. Painted windows coming up at a fixed place tell an old picture from a new one.
TEST(IntegrationSheetThumbnails, AReopenedSheetAndItsRefreshShowTheScreenAsItIsNow)
{
    auto capture = platform::ScreenCapture::createX11();
    // Shared because the thumbnail function, the catalog loader and the sheet's options each hold
    // the capture layer.
    std::shared_ptr<platform::ScreenCapture> shared(std::move(capture));
    // Declared before the loader that uses it, and both before the sheets, so they outlive every
    // sheet opened here.
    capture::SourceThumbnailCache cache;
    capture::SourceThumbnailLoader loader(
        [shared](const recording::RecordingSource &source, qreal maxWidth) {
            return capture::grabSourceThumbnail(*shared, source, maxWidth);
        },
        cache);
    capture::ScreenCapturePermission permission;
    capture::AccessibilityPermission accessibility;
    recording::NewRecordingSheetModel::Environment environment;
    environment.permission = &permission;
    environment.accessibility = &accessibility;
    environment.loadCatalog = [shared]() { return recording::SourceCatalog::load(false, shared.get()); };
    recording::NewRecordingSheet::Options options;
    options.thumbnails = &loader;
    options.capture = shared;

    const auto snapshot = ombrix::waitFor(recording::SourceCatalog::load(false, shared.get()));
    ASSERT_FALSE(snapshot.displays.isEmpty());
    const QString displayID = recording::RecordingSource(snapshot.displays.first()).id();
    const QRect screen = snapshot.displays.first().platformDisplay.nativeGeometry;
    // Where the painted windows will come up, away from the sheet.
    const QRect place(screen.x() + 1300, screen.y() + 120, 480, 360);
    // Reads the pixel at the centre of the place, scaled to the picture. With the screen at x 0
    // and 1920 wide, the centre is x 1539, which in a picture 360 wide is 1539 * 360 / 1920 = 288.
    const auto colourAtPlace = [&](const QImage &picture) {
        return picture.pixel((place.center().x() - screen.x()) * picture.width() / screen.width(),
            (place.center().y() - screen.y()) * picture.height() / screen.height());
    };
    // Builds a new sheet on each call but hands it the same options, and with them the same loader
    // and cache. The caller owns the sheet and closes it by letting go of it.
    const auto openSheet = [&] {
        auto sheet
            = std::make_unique<recording::NewRecordingSheet>(environment, recording::RecordingSourceKind::display,
                recording::NewRecordingSheetModel::StartHandler {}, nullptr, options);
        sheet->resize(sheet->minimumSize());
        sheet->move(screen.topLeft() + QPoint(40, 40));
        sheet->show();
        return sheet;
    };
    // Null until the catalog has loaded and the grid has made the display's card, so callers that
    // poll check for it.
    const auto thumbnailOf = [&](const recording::NewRecordingSheet &sheet) -> capture::SourceThumbnailView * {
        recording::SourceCard *card = sheet.grid()->cardFor(displayID);
        return card ? card->thumbnail() : nullptr;
    };
    const auto showsAtPlace = [&](const recording::NewRecordingSheet &sheet, QRgb colour) {
        // The view is looked up again on each round, as the card may appear or be replaced while
        // the wait goes on.
        return waitUntil([&] {
            const capture::SourceThumbnailView *view = thumbnailOf(sheet);
            return view && view->hasImage() && near(colourAtPlace(view->image()), colour);
        });
    };

    // First opening: nothing of ours at the place yet.
    {
        // Lives only in this block: the sheet is gone before the player starts, while the loader
        // and its cache stay for the second one.
        const auto first = openSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
        ASSERT_TRUE(waitUntil([&] {
            const capture::SourceThumbnailView *view = thumbnailOf(*first);
            return view && view->hasImage();
        }));
        // Shows that the place wasn't red to begin with. Without this the check on the second
        // sheet would prove nothing.
        EXPECT_FALSE(near(colourAtPlace(thumbnailOf(*first)->image()), kRed));
    }

    // A player comes up meanwhile: the reopened sheet shows it, not its first picture.
    TestWindowProcess player("ombrix-thumb-player", "OmbrixThumbPlayer", "Player", kRed, place);
    ASSERT_TRUE(player.isRunning());
    ASSERT_TRUE(waitForWindow(*shared, player.window()));
    const auto second = openSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    EXPECT_TRUE(showsAtPlace(*second, kRed)) << "a reopened sheet shows the display as it is now";

    // Another window over it: the sheet's refresh takes the kept card's picture again.
    TestWindowProcess clock("ombrix-thumb-clock", "OmbrixThumbClock", "Clock", kBlue, place);
    ASSERT_TRUE(clock.isRunning());
    ASSERT_TRUE(waitForWindow(*shared, clock.window()));
    // Leaves time for a picture taken unasked to arrive, so that the next check doesn't pass
    // merely by being early.
    QTest::qWait(300);
    EXPECT_FALSE(near(colourAtPlace(thumbnailOf(*second)->image()), kBlue)) << "nothing asked for a picture yet";
    // No new sheet this time: the same one stays open, and the click alone has to bring the new
    // picture.
    second->refreshButton()->click();
    EXPECT_TRUE(showsAtPlace(*second, kBlue)) << "the refresh shows the display as it is now";
}

TEST(IntegrationSheetThumbnails, WindowIconsComeAtTheAskedSize)
{
    auto capture = platform::ScreenCapture::createX11();
    TestWindowProcess window("ombrix-icon", "OmbrixIcon", "Icon window", kRed, QRect(1500, 700, 300, 200));
    ASSERT_TRUE(window.isRunning());
    ASSERT_TRUE(waitForWindow(*capture, window.window()));
    // Three sizes in three colours, so both the size and a pixel tell which picture came back.
    setIcon(window.window(),
        { { QSize(16, 16), 0xff00ff00 }, { QSize(64, 64), 0xff0000ff }, { QSize(128, 128), 0xffff0000 } });
    QImage icon;
    ASSERT_TRUE(waitUntil([&] {
        // For 44 the picture of 16 is too small, while 64 and 128 are both large enough. Expecting
        // 64 shows that the smallest sufficient one is taken, at its stored size.
        icon = capture->windowIcon(window.window(), 44);
        return icon.size() == QSize(64, 64);
    }));
    EXPECT_EQ(icon.size(), QSize(64, 64));
    // Blue is the colour of the stored 64 picture, so this isn't the green or the red one scaled
    // to 64.
    EXPECT_EQ(icon.pixel(10, 10), 0xff0000ffu);
    EXPECT_EQ(capture->windowIcon(window.window(), 256).size(), QSize(128, 128))
        << "the largest when none is large enough";
    const auto snapshot = ombrix::waitFor(recording::SourceCatalog::load(false, capture.get()));
    const auto icons = recording::loadSourceIcons(*capture, snapshot, recording::IconThemeInfo::current(), 44);
    const QString id = QStringLiteral("window:%1").arg(window.window());
    ASSERT_TRUE(icons.contains(id));
    // Unlike windowIcon(), which gave the stored 64 pixels for the same request, the icons loaded
    // for the sheet come out at exactly 44.
    EXPECT_EQ(icons.value(id).size(), QSize(44, 44));
}
