// A take opens in the editor, gets a zoom from the keyboard and leaves through the share
// menu's "Web 1080p" as an MP4 that plays for the kept length and shows the zoom.
#include "editor/TakeFixture.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/ShareMenu.h"
#include "editor/screen/TransportBar.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "export/ExportController.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingLibrary.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"
#include "media/RecordingWriter.h"
#include "platform/fake/FakeFileChooser.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace std::chrono_literals;

namespace {

constexpr QSize kTakeSize { 1280, 720 };
constexpr int kGridStep = 16;
constexpr int kFrames = 180; // 6 s at 30 fps

// Light paper with dark lines every 16 pixels both ways and the frame's number in a
// box at the top left.
QImage gridFrame(int frame)
{
    QImage image(kTakeSize, QImage::Format_RGB32);
    image.fill(QColor(235, 235, 235));
    QPainter painter(&image);
    const QColor line(30, 30, 30);
    for (int x = 0; x < kTakeSize.width(); x += kGridStep)
        painter.fillRect(x, 0, 2, kTakeSize.height(), line);
    for (int y = 0; y < kTakeSize.height(); y += kGridStep)
        painter.fillRect(0, y, kTakeSize.width(), 2, line);
    painter.fillRect(16, 16, 160, 60, Qt::white);
    QFont font;
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(16, 16, 160, 60), Qt::AlignCenter, QString::number(frame));
    return image;
}

void writeGridMovie(const QString &path)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    media::RecordingWriterSettings::Video video;
    video.encoder.codec = media::VideoCodec::H264;
    video.encoder.size = kTakeSize;
    video.encoder.frameRate = { 30, 1 };
    video.encoder.preset = QStringLiteral("ultrafast");
    video.encoder.quality = 18;
    settings.video = video;
    settings.sessionStart = media::MediaTime { 0, 1 };
    media::RecordingWriter writer(settings);
    for (int i = 0; i < kFrames; ++i)
        writer.pushVideo(gridFrame(i), media::MediaTime::ofFrame(i, { 30, 1 }));
    writer.finish();
}

// The spacing of the dark vertical lines across the middle of a picture: the median
// distance between the darkest columns of a band of rows, in the middle half.
double gridSpacing(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    const int top = image.height() / 2 - 20;
    const int left = image.width() / 4;
    const int right = image.width() * 3 / 4;
    std::vector<double> profile;
    for (int x = left; x < right; ++x) {
        double sum = 0;
        for (int y = top; y < top + 40; ++y)
            sum += image.constScanLine(y)[x];
        profile.push_back(sum / 40);
    }
    const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
    const double threshold = (*lo + *hi) / 2;
    std::vector<double> centres;
    for (size_t i = 0; i < profile.size();) {
        if (profile[i] >= threshold) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < profile.size() && profile[end] < threshold)
            ++end;
        centres.push_back((double(i) + double(end - 1)) / 2);
        i = end;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < centres.size(); ++i)
        gaps.push_back(centres[i] - centres[i - 1]);
    if (gaps.empty())
        return 0;
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

} // namespace

// Background renders and writes of the take end before its folder goes.
struct BackgroundWorkEnds {
    ~BackgroundWorkEnds()
    {
        BackgroundPreRenderer::shared().stopAll();
        editor::test::TakeFixture::settle();
    }
};

TEST(IntegrationEditorExport, ATakeOpensGetsAZoomAndExportsFromTheShareMenu)
{
    ombrix::test::TempHome home;
    BackgroundWorkEnds backgroundWorkEnds;
    VirtualClock clock;
    app::ToastCenter toasts(clock);

    // The library with one generated take and its pointer track.
    library::RecordingLibraryOptions options;
    options.root = home.path() + QStringLiteral("/Recordings");
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    library::RecordingMeta meta = editor::test::takeMeta(6000);
    meta.sourceTitle = QStringLiteral("Grid walkthrough");
    meta.hasCursor = true;
    meta.createdAt = QDateTime::currentDateTimeUtc();
    library.saveMeta(meta);
    const QString folder = library.takeFolder(meta.id);
    writeGridMovie(library.screenMoviePath(meta));
    library::CursorTelemetry track;
    for (int i = 0; i <= 360; ++i)
        track.points.append({ qint64(i) * 1000 / 60, 0.5, 0.8, false });
    ASSERT_TRUE(library::writeCursorTelemetry(track, folder + QStringLiteral("/cursor.json")));
    library.reload();
    meta = library.recording(meta.id).value();

    // Opened as the main window opens a take: its folder's files and the editor's exporter.
    exporting::ExportController exporter;
    EditorScreenInputs inputs;
    inputs.meta = meta;
    inputs.videoURL = QUrl::fromLocalFile(library.screenMoviePath(meta));
    inputs.cursorURL = QUrl::fromLocalFile(folder + QStringLiteral("/cursor.json"));
    inputs.exporter = &exporter;
    EditorScreenServices services;
    services.library = &library;
    services.toasts = &toasts;
    services.editor.toasts = &toasts;
    EditorScreen screen(inputs, services);
    screen.resize(1280, 800);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    EditorState &state = screen.state();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return state.duration() > 5.9 && state.trimEnd() > 5.9; }, 20000));
    ombrix::test::saveScreenshot(&screen, QStringLiteral("e2e-1-opened"));

    // A zoom at 3 s from the keyboard ("z", the editor's Add Zoom key).
    requestSeek(state, 3.0);
    QTest::keyClick(&screen, Qt::Key_Z);
    ASSERT_EQ(state.zoomRegions().size(), 1);
    const ZoomRegion zoom = state.zoomRegions().first();
    EXPECT_NEAR((zoom.start + zoom.end) / 2, 3.0, 0.01);
    ombrix::test::saveScreenshot(&screen, QStringLiteral("e2e-2-zoom-added"));

    // "Web 1080p" from the share menu, the chooser answering a path.
    platform::FakeFileChooser chooser;
    const QString output = home.path() + QStringLiteral("/Exports/grid.mp4");
    QDir().mkpath(home.path() + QStringLiteral("/Exports"));
    chooser.answers.append(output);
    auto *share = screen.findChild<ShareMenuButton *>();
    ASSERT_NE(share, nullptr);
    share->setFileChooser(&chooser);
    share->rebuildMenu();
    QAction *web = share->shareMenu()->findChild<QAction *>(QStringLiteral("share.export.Web 1080p"));
    ASSERT_NE(web, nullptr);
    web->trigger();
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.first().title, QStringLiteral("Export Web 1080p"));
    EXPECT_EQ(chooser.requests.first().suggestedName, QStringLiteral("Grid walkthrough.mp4"));
    ombrix::test::waitUntil([&] { return !exporter.tasks().isEmpty(); });
    QTest::qWait(300);
    ombrix::test::saveScreenshot(&screen, QStringLiteral("e2e-3-exporting"));

    const auto completed = [&] {
        for (const auto &t : toasts.toasts())
            if (t.title == QStringLiteral("Export complete"))
                return true;
        return false;
    };
    ASSERT_TRUE(ombrix::test::waitUntil(
        [&] { return completed() || exporter.state().kind == exporting::ExportController::State::Case::failed; },
        240000))
        << "the export did not end";
    ASSERT_TRUE(completed()) << exporter.state().text.toStdString();
    ombrix::test::saveScreenshot(&screen, QStringLiteral("e2e-4-exported"));
    EXPECT_EQ(screen.screenState().lastExportDirectoryPath(), home.path() + QStringLiteral("/Exports"));

    // The file plays for the kept length.
    ASSERT_TRUE(QFile::exists(output));
    const auto info = media::MediaProbe::probe(output);
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->durationSeconds.has_value());
    EXPECT_NEAR(*info->durationSeconds, state.trimEnd() - state.trimStart(), 0.15);

    // At the zoom's middle the grid is 1.2 times as wide as 1.5 s before the zoom.
    media::FrameExtractor frames(output);
    const QImage before = frames.imageAt(zoom.start - 1.5);
    const QImage inside = frames.imageAt((zoom.start + zoom.end) / 2);
    const double plain = gridSpacing(before);
    const double zoomed = gridSpacing(inside);
    ASSERT_GT(plain, 4.0);
    EXPECT_NEAR(zoomed / plain, zoom.scale, 0.05 * zoom.scale) << plain << " " << zoomed;
    const QString shots = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        before.save(shots + QStringLiteral("/e2e-frame-before.png"));
        inside.save(shots + QStringLiteral("/e2e-frame-zoom.png"));
    }

    // The sidecar holds the zoom.
    EditorState::waitForPendingWrites();
    state.flushPendingSave();
    EditorState::waitForPendingWrites();
    const auto sidecar = library::readProjectSidecar(folder + QStringLiteral("/sidecar.json"));
    ASSERT_TRUE(sidecar.has_value());
    ASSERT_EQ(sidecar->zooms.size(), 1);
    EXPECT_DOUBLE_EQ(sidecar->zooms.first().start, zoom.start);
    EXPECT_DOUBLE_EQ(sidecar->zooms.first().scale, zoom.scale);
}
