/*
 * Drives the draggable overlay widget with mouse, key and menu input and checks what it reports
 * and what ends up in the clip. An Editor fixture plays the host: the widget gets the clip through
 * setInput(), announces selection, the start of an edit and the edit itself through callbacks, and
 * the fixture applies the edit and feeds the result back. During a drag the widget holds only a
 * live frame, which the canvas can draw as an override; the clip changes on release. The tests
 * therefore compare the order of logged callbacks as well as the stored values.
 */
#include "editor/canvas/BorderColorPopover.h"
#include "editor/canvas/DraggablePIP.h"
#include "editor/preview/PreviewOverlayPictures.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/SceneRenderSnapshot.h"
#include "services/KovaTheme.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {
void saveScreenshot(QWidget *widget, const QString &name);
}

using namespace ombrix;
using namespace ombrix::editor;
using model::VideoOverlayClip;

namespace {

// A canvas at half the 1920 x 1080 reference size, standing in for the editor: it
// keeps the stored clip and the selection, applies edits and logs the callbacks.
struct Editor {
    QWidget canvas;
    // Owned by the canvas as its Qt parent and deleted with it, so the fixture must not delete it.
    DraggablePIP *pip = nullptr;
    VideoOverlayClip clip;
    bool selected = false;
    double cameraScale = 1;
    std::vector<std::string> log;
    // Counts onBeginEdit calls, each of which stands for one undo step in the host.
    int undoSteps = 0;

    explicit Editor(VideoOverlayClip stored, bool isSelected = false)
        : clip(std::move(stored))
        , selected(isSelected)
    {
        canvas.resize(960, 540);
        canvas.setAutoFillBackground(true);
        QPalette palette = canvas.palette();
        palette.setColor(QPalette::Window, QColor(60, 64, 72));
        canvas.setPalette(palette);
        pip = new DraggablePIP(&canvas);
        // Maps the 1920 x 1080 reference onto the 960 x 540 canvas, so one canvas pixel is two
        // reference units.
        pip->setCanvasTransform(QTransform::fromScale(0.5, 0.5));
        // The selection is fed straight back through refresh(), so the widget is already selected
        // while the rest of the same press or drag is handled.
        pip->onSelect = [this] {
            log.push_back("select");
            selected = true;
            refresh();
        };
        // Only counted: the clip has not changed yet, so there is nothing to hand back to the
        // widget.
        pip->onBeginEdit = [this] {
            log.push_back("begin");
            ++undoSteps;
        };
        // The widget passes a function instead of a finished clip. It is applied to the stored
        // clip here, and the refresh then shows the widget the result.
        pip->onUpdate = [this](const DraggablePIP::Edit &edit) {
            log.push_back("update");
            edit(clip);
            refresh();
        };
        refresh();
        canvas.show();
        // Waits until the window is on screen, so that positions are settled before the tests map
        // points and send mouse events.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    // Setting a field of this fixture does not reach the widget by itself. A test that changes
    // selected or cameraScale has to call this afterwards.
    void refresh() { pip->setInput(clip, QSizeF(1920, 1080), 1.0, false, selected, cameraScale); }

    // Mouse steps in canvas coordinates, sent to the widget as the pointer sees it.
    QPoint local(QPointF onCanvas) const { return pip->mapFrom(&canvas, onCanvas.toPoint()); }
    void press(QPointF at) { QTest::mousePress(pip, Qt::LeftButton, {}, local(at)); }
    void moveTo(QPointF at) { QTest::mouseMove(pip, local(at)); }
    void release(QPointF at) { QTest::mouseRelease(pip, Qt::LeftButton, {}, local(at)); }
    // The inverse of local(), rounded to whole pixels; the frame checks allow a pixel or two for
    // it.
    QPointF onCanvas(QPointF inPip) const { return pip->mapTo(&canvas, inPip.toPoint()); }
};

// The frame is given in fractions of the canvas: { 0.6, 0.6, 0.3, 0.3 } starts at (576, 324) on
// the test canvas and is 288 x 162 pixels.
VideoOverlayClip overlay(QRectF frame, VideoOverlayClip::MediaKind kind = VideoOverlayClip::MediaKind::video)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.duration = 10;
    clip.normalizedFrame = frame;
    clip.cornerRadius = 24;
    clip.mediaKind = kind;
    clip.borderStyle = VideoOverlayClip::BorderStyle::thinWhite();
    return clip;
}

// Turns the log into one string, so a single comparison checks which callbacks came, in what order
// and how often. An empty log gives an empty string.
std::string joined(const std::vector<std::string> &log)
{
    std::string out;
    for (const std::string &entry : log)
        out += (out.empty() ? "" : " ") + entry;
    return out;
}

} // namespace

TEST(UiDraggablePIP, ClickSelectsOnceAndChangesNothing)
{
    Editor editor(overlay({ 0.6, 0.6, 0.3, 0.3 }));
    const VideoOverlayClip before = editor.clip;
    const QPointF centre = editor.onCanvas(editor.pip->bodyCentre());
    editor.press(centre);
    editor.release(centre);
    // The press selects. Without movement the release adds neither a begin nor an update, so a
    // plain click leaves no undo step.
    EXPECT_EQ(joined(editor.log), "select");
    EXPECT_EQ(editor.clip, before);
    EXPECT_FALSE(editor.pip->isInteracting());
}

TEST(UiDraggablePIP, UnselectedDragSelectsBeginsAndCommitsTheSnappedFrameOnce)
{
    Editor editor(overlay({ 0.5, 0.5, 0.2, 0.2 }));
    // Has the overlay drawn at half size, so that the jump to full size during the drag can be
    // seen below.
    editor.cameraScale = 0.5;
    editor.refresh();
    EXPECT_DOUBLE_EQ(editor.pip->displayScale(), 0.5);
    const VideoOverlayClip before = editor.clip;
    const QPointF start = editor.onCanvas(editor.pip->bodyCentre());
    // The point was taken in canvas coordinates before the press, because the widget may move once
    // the drag starts.
    editor.press(start);
    // 0.3 of the canvas to the left and 0.29 up, in canvas pixels of the half-size canvas.
    const QPointF end = start + QPointF(-0.3 * 960, -0.29 * 540);
    for (int step = 1; step <= 4; ++step)
        editor.moveTo(start + (end - start) * step / 4.0);
    // Four moves give one begin and no update: the edit is announced once and held back until the
    // release.
    EXPECT_EQ(joined(editor.log), "select begin");
    // Mid-drag: the stored clip is untouched, the widget follows the live frame at full size.
    EXPECT_EQ(editor.clip, before);
    ASSERT_TRUE(editor.pip->liveFrame());
    // 0.5 - 0.3 = 0.2 across and 0.5 - 0.29 = 0.21 down. The tolerances come to a little under two
    // canvas pixels.
    EXPECT_NEAR(editor.pip->liveFrame()->x(), 0.2, 0.002);
    EXPECT_NEAR(editor.pip->liveFrame()->y(), 0.21, 0.003);
    // The camera scale is still 0.5, but the dragged overlay is shown at full size. The override
    // below tells the canvas the same through fullSize.
    EXPECT_DOUBLE_EQ(editor.pip->displayScale(), 1);
    const std::optional<OverlayOverride> live = editor.pip->composeOverride();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->id, before.id);
    EXPECT_TRUE(live->fullSize);
    EXPECT_EQ(live->frame, editor.pip->liveFrame());
    // The live frame in canvas pixels: it starts at (192, 113.4) and is 192 x 108. The widget's
    // centre may be a few pixels off because of rounding.
    const QRect expected = QRectF(0.2 * 960, 0.21 * 540, 0.2 * 960, 0.2 * 540).toAlignedRect();
    EXPECT_LE((editor.pip->geometry().center() - expected.center()).manhattanLength(), 3);

    editor.release(end);
    EXPECT_EQ(joined(editor.log), "select begin update");
    EXPECT_EQ(editor.undoSteps, 1);
    // Dropped at (0.2, 0.21): neither near a margin nor the centre, kept. A second drag
    // to the left edge snaps to the margin.
    EXPECT_NEAR(editor.clip.normalizedFrame.x(), 0.2, 0.002);
    EXPECT_NEAR(editor.clip.normalizedFrame.y(), 0.21, 0.003);
    // Once the edit is committed the live frame is gone and the stored clip alone decides the
    // position.
    EXPECT_FALSE(editor.pip->liveFrame());
    // Read again because the first drag moved the widget; the old centre would miss it.
    const QPointF again = editor.onCanvas(editor.pip->bodyCentre());
    editor.press(again);
    // Moves the left edge from 0.2 to about 0.01, close enough to the margin at 0.04 to be pulled
    // onto it. The result is the margin value itself, so the last check needs no tolerance.
    editor.moveTo(again + QPointF(-0.19 * 960, 0));
    editor.release(again + QPointF(-0.19 * 960, 0));
    EXPECT_EQ(joined(editor.log), "select begin update select begin update");
    EXPECT_DOUBLE_EQ(editor.clip.normalizedFrame.x(), 0.04);
}

TEST(UiDraggablePIP, MidDragTheCanvasDrawsTheOverlayAtItsLiveFrame)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("green.png"));
    QImage green(200, 200, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    ASSERT_TRUE(green.save(png));
    VideoOverlayClip clip = overlay({ 0.6, 0.6, 0.2, 0.2 }, VideoOverlayClip::MediaKind::image);
    clip.url = QUrl::fromLocalFile(png);
    // Without rounding or a border the overlay is nothing but the green picture, so a single pixel
    // tells whether it is there.
    clip.cornerRadius = 0;
    clip.borderStyle = VideoOverlayClip::BorderStyle::none();

    // The canvas's part: compose through the export's compositor with the widget's override.
    render::SceneRenderSnapshot s;
    s.trimEnd = 10;
    s.videoSize = { 1920, 1080 };
    s.videoOverlays = { clip };
    const QSize size(960, 540);
    const render::FrameCompositor compositor(s, size, 30, 0, 300, render::exportLayers(s, size));
    PreviewOverlayPictures pictures;
    pictures.setCanvasSize(size);
    // The pictures and the snapshot get the same clip, so the override, which names the overlay by
    // id, fits both.
    pictures.setOverlays({ clip });
    QImage composed(size, QImage::Format_ARGB32_Premultiplied);
    Editor editor(clip);
    int composes = 0;
    // Draws one frame at 1 s, inside the clip's 10 s. With an override the overlay is placed at
    // the live frame, and without one at its stored frame.
    const auto compose = [&] {
        OverlayOverrides overrides;
        if (const std::optional<OverlayOverride> o = editor.pip->composeOverride())
            overrides.push_back(*o);
        const render::OverlayFrames frames = pictures.frames(1, false, overrides);
        compositor.render(composed, nullptr, 1, &frames);
        ++composes;
    };
    editor.pip->onOverrideChanged = compose;
    // Pictures load in the background. Composing before they are there would draw no overlay, and
    // the green check would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pictures.frames(1, false).empty(); }, 5000));
    const auto isGreen = [&](QPointF at) { return composed.pixelColor(at.toPoint()) == QColor(0, 200, 0); };

    const QPointF start = editor.onCanvas(editor.pip->bodyCentre());
    editor.press(start);
    // Moves the centre from (672, 378) to about (372, 178). The overlay is 192 x 108 pixels, so
    // its old and new places do not overlap.
    editor.moveTo(start - QPointF(300, 200));
    ASSERT_GE(composes, 1);
    ASSERT_TRUE(editor.pip->liveFrame());
    EXPECT_EQ(editor.clip, clip) << "the stored clip waits for the release";
    const QRectF live = *editor.pip->liveFrame();
    EXPECT_TRUE(isGreen(QPointF(live.center().x() * 960, live.center().y() * 540)));
    // The old centre must no longer be green, which shows that the overlay was moved and not drawn
    // a second time.
    EXPECT_FALSE(isGreen(QPointF(0.7 * 960, 0.7 * 540)));
    editor.release(start - QPointF(300, 200));
    // The frame lands at about (0.29, 0.23), away from the margins and the centre, so the release
    // stores the live position unchanged.
    EXPECT_EQ(editor.clip.normalizedFrame.topLeft(), live.topLeft()) << "no snap applies there";
}

TEST(UiDraggablePIP, ResizeBeginsPerCornerNeverSelectsAndCommitsOnce)
{
    Editor editor(overlay({ 0.4, 0.4, 0.2, 0.2 }), true);
    // Handles are 14 px on screen whatever the canvas scale.
    const QPointF corner = editor.onCanvas(editor.pip->handleCentre(pip::Corner::bottomRight));
    // A 14 px handle reaches 7 px from its centre, so 6 px to the side hits it and 10 px misses.
    EXPECT_EQ(editor.pip->handleAt(editor.pip->handleCentre(pip::Corner::bottomRight) + QPointF(6, 0)),
        pip::Corner::bottomRight);
    EXPECT_FALSE(editor.pip->handleAt(editor.pip->handleCentre(pip::Corner::bottomRight) + QPointF(10, 0)));
    editor.press(corner);
    // 48 x 27 pixels are 0.05 of the canvas each way and 96 x 54 are 0.1, so the frame grows from
    // 0.2 to 0.3.
    editor.moveTo(corner + QPointF(48, 27));
    editor.moveTo(corner + QPointF(96, 54));
    // Two moves give a single begin, as in a body drag, and nothing is committed before the
    // release.
    EXPECT_EQ(joined(editor.log), "begin");
    editor.release(corner + QPointF(96, 54));
    EXPECT_EQ(joined(editor.log), "begin update");
    EXPECT_NEAR(editor.clip.normalizedFrame.width(), 0.3, 0.002);
    EXPECT_NEAR(editor.clip.normalizedFrame.height(), 0.3, 0.003);
    // Dragging the bottom-right corner keeps the opposite corner in place, so x is still exactly
    // 0.4.
    EXPECT_DOUBLE_EQ(editor.clip.normalizedFrame.x(), 0.4);

    // Measured again because the first resize changed the frame.
    const QPointF topLeft = editor.onCanvas(editor.pip->handleCentre(pip::Corner::topLeft));
    editor.press(topLeft);
    // Goes far past the opposite corner. The frame does not flip over but stops at the minimum of
    // 0.05 on each side.
    editor.moveTo(topLeft + QPointF(2000, 2000));
    editor.release(topLeft + QPointF(2000, 2000));
    EXPECT_EQ(joined(editor.log), "begin update begin update");
    EXPECT_NEAR(editor.clip.normalizedFrame.width(), 0.05, 1e-9);
    EXPECT_NEAR(editor.clip.normalizedFrame.height(), 0.05, 1e-9);
}

TEST(UiDraggablePIP, HandlesOnlyWhenSelectedAndClicksOutsideTheShapePassThrough)
{
    VideoOverlayClip round = overlay({ 0.4, 0.3, 0.2, 0.4 });
    // More than half of either side, which are 384 and 432 in reference units, so the corners are
    // rounded as far as they can be.
    round.cornerRadius = 999;
    Editor editor(round);
    // The overlay is not selected yet, so even the exact centre of a handle gives no corner.
    EXPECT_FALSE(editor.pip->handleAt(editor.pip->handleCentre(pip::Corner::topLeft)));
    // The rectangle's corner lies outside the circle the export draws.
    const QPointF nearCorner = editor.pip->handleCentre(pip::Corner::topLeft) + QPointF(4, 4);
    EXPECT_FALSE(editor.pip->bodyContains(nearCorner));
    EXPECT_TRUE(editor.pip->bodyContains(editor.pip->bodyCentre()));
    editor.selected = true;
    editor.refresh();
    // Once selected, the corner answers as a handle although it lies outside the rounded body, so
    // a round overlay can still be resized there.
    EXPECT_EQ(editor.pip->handleAt(editor.pip->handleCentre(pip::Corner::topLeft)), pip::Corner::topLeft);
}

TEST(UiDraggablePIP, MenuOrderKindsAndLabels)
{
    // Writes a menu as one line so that order, kinds and texts are compared together: "---" for a
    // separator, " >" for a submenu, "[x]" or "[ ]" for a checkable item. The submenu test comes
    // before the checkable one.
    const auto describe = [](QMenu *menu) {
        QStringList items;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                items << QStringLiteral("---");
            else if (action->menu())
                items << action->text() + QStringLiteral(" >");
            else if (action->isCheckable())
                items << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
            else
                items << action->text();
        }
        return items.join(QStringLiteral(" | "));
    };
    Editor video(overlay({ 0.6, 0.6, 0.3, 0.3 }));
    // The call returns while the menu is still open, so the test can read and trigger its items
    // directly.
    QMenu *menu = video.pip->openContextMenu(video.canvas.mapToGlobal(QPoint(600, 400)));
    EXPECT_EQ(describe(menu),
        "Bring to top-right corner | Bring to bottom-right corner | Bring to bottom-left corner | Bring to top-left "
        "corner | --- | Corner radius > | Rotate > | Border > | Background blur > | Auto-frame face [ ] | Size > | --- "
        "| Mirror (selfie) [ ]");
    // The submenus are found by their text, so a renamed entry stops the test at the assertion
    // below instead of using a null menu.
    QMenu *border = nullptr;
    QMenu *rotate = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("Border"))
            border = action->menu();
        if (action->text() == QStringLiteral("Rotate"))
            rotate = action->menu();
    }
    ASSERT_TRUE(border && rotate);
    EXPECT_EQ(describe(border),
        "None | Thin white | Thick white | --- | Soft shadow (no ring) | Glow ring | --- | Custom color\u2026");
    EXPECT_EQ(describe(rotate), "Reset | \u221290\u00b0 | +90\u00b0 | 180\u00b0");
    test::saveScreenshot(menu, QStringLiteral("pip-menu"));

    // Items edit the stored clip once each, with no undo step.
    rotate->actions().at(2)->trigger();
    EXPECT_DOUBLE_EQ(video.clip.rotationRadians, std::numbers::pi / 2);
    // Separators take up an index: None, Thin white, Thick white and the separator are 0 to 3, so
    // 4 is the soft shadow.
    border->actions().at(4)->trigger();
    EXPECT_EQ(video.clip.borderStyle, VideoOverlayClip::BorderStyle::softShadow());
    menu->actions().at(0)->trigger();
    // The corner items keep a margin of 0.04: x is 1 - 0.04 - 0.3 = 0.66 for a width of 0.3, and y
    // is the margin itself.
    EXPECT_NEAR(video.clip.normalizedFrame.x(), 0.66, 1e-9);
    EXPECT_NEAR(video.clip.normalizedFrame.y(), 0.04, 1e-9);
    menu->actions().last()->trigger();
    EXPECT_TRUE(video.clip.mirrored);
    EXPECT_EQ(joined(video.log), "update update update update");
    EXPECT_EQ(video.undoSteps, 0);
    menu->close();

    VideoOverlayClip framed = overlay({ 0.6, 0.6, 0.3, 0.3 });
    framed.autoFrameFaceCam = true;
    framed.mirrored = true;
    Editor on(framed);
    QMenu *onMenu = on.pip->openContextMenu(on.canvas.mapToGlobal(QPoint(600, 400)));
    // Both switches show a tick when set, and the auto-frame entry also changes its text from
    // "face" to "on".
    EXPECT_TRUE(describe(onMenu).contains(QStringLiteral("Auto-frame on [x] | Size > | --- | Mirror (selfie) [x]")));
    onMenu->close();

    // Pictures and logos lack the background blur and auto-frame entries that video has; the rest
    // of the menu is the same.
    for (auto kind : { VideoOverlayClip::MediaKind::image, VideoOverlayClip::MediaKind::logo }) {
        Editor still(overlay({ 0.6, 0.6, 0.3, 0.3 }, kind));
        QMenu *stillMenu = still.pip->openContextMenu(still.canvas.mapToGlobal(QPoint(600, 400)));
        EXPECT_EQ(describe(stillMenu),
            "Bring to top-right corner | Bring to bottom-right corner | Bring to bottom-left corner | Bring to "
            "top-left corner | --- | Corner radius > | Rotate > | Border > | Size > | --- | Mirror (selfie) [ ]");
        stillMenu->close();
    }
}

TEST(UiDraggablePIP, BorderColorPopoverAppliesTheKeptColourOrCancels)
{
    Editor editor(overlay({ 0.6, 0.6, 0.3, 0.3 }), true);
    const VideoOverlayClip before = editor.clip;
    const QColor orange = app::KovaTheme::color(app::KovaTheme::Color::orange);
    // The clip has a thin white border, but the picker starts at the theme's orange, since no
    // colour has been picked for this overlay.
    EXPECT_EQ(editor.pip->pickerColor(), orange);

    // Cancel and Escape change nothing.
    editor.pip->openBorderColorPopover();
    // Fetched once and used again after later openings, so this test relies on the widget keeping
    // one pop-over instead of making a new one each time.
    BorderColorPopover *popover = editor.pip->borderColorPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(editor.pip->showsBorderColorPicker());
    EXPECT_EQ(popover->width(), BorderColorPopover::kWidth);
    EXPECT_TRUE(popover->applyButton()->isDefault());
    QTest::mouseClick(popover->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.pip->showsBorderColorPicker());
    editor.pip->openBorderColorPopover();
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_FALSE(editor.pip->showsBorderColorPicker());
    EXPECT_EQ(editor.clip, before);
    // Not even a begin was logged, so opening and cancelling leave no undo step.
    EXPECT_TRUE(editor.log.empty());

    // Apply untouched: the orange `colored` border, components from toRgb().
    editor.pip->openBorderColorPopover();
    test::saveScreenshot(popover, QStringLiteral("pip-popover"));
    QTest::mouseClick(popover->applyButton(), Qt::LeftButton);
    EXPECT_EQ(joined(editor.log), "update");
    EXPECT_EQ(editor.undoSteps, 0);
    // The stored border holds red, green, blue and alpha, so the theme colour is brought to RGB
    // before its parts are compared.
    const QColor rgb = orange.toRgb();
    EXPECT_EQ(editor.clip.borderStyle,
        VideoOverlayClip::BorderStyle::colored(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()));

    // A colour picked and applied is kept for the overlay, a grey given as HSV included.
    editor.pip->openBorderColorPopover();
    // With saturation 0 and value 0.5 the red, green and blue parts are each 0.5, whatever the
    // hue; the alpha is given apart.
    popover->setColor(QColor::fromHsvF(0, 0, 0.5, 0.25));
    // Return applies the colour because Apply is the default button, as checked above.
    QTest::keyClick(popover, Qt::Key_Return);
    EXPECT_EQ(editor.clip.borderStyle.kind, VideoOverlayClip::BorderStyle::Kind::colored);
    EXPECT_NEAR(editor.clip.borderStyle.color.red, 0.5, 0.01);
    EXPECT_NEAR(editor.clip.borderStyle.color.blue, 0.5, 0.01);
    EXPECT_NEAR(editor.clip.borderStyle.color.alpha, 0.25, 0.01);
    EXPECT_NEAR(editor.pip->pickerColor().alphaF(), 0.25, 0.01);
}

TEST(UiDraggablePIP, TheSwatchOpensTheColourDialogAndItsPickIsKeptForTheOverlay)
{
    const VideoOverlayClip stored = overlay({ 0.1, 0.1, 0.3, 0.3 });
    const QColor picked = QColor::fromRgbF(0.1f, 0.3f, 0.9f, 0.6f);
    {
        // This editor lives only in the inner block. Its widget is gone before the next one is
        // made, so a colour that survives has to be kept outside the widget.
        Editor editor(stored, true);
        editor.pip->openBorderColorPopover();
        BorderColorPopover *popover = editor.pip->borderColorPopover();
        ASSERT_TRUE(popover);

        // The swatch opens the dialog with alpha; cancelling it leaves the colour and
        // brings the pop-over back.
        QTest::mouseClick(popover->swatch(), Qt::LeftButton);
        // A QPointer turns null if the dialog is deleted after it closes, where a plain pointer
        // would dangle. It is fetched again for the second opening.
        QPointer<QColorDialog> dialog = popover->colorDialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 2000));
        EXPECT_TRUE(dialog->testOption(QColorDialog::ShowAlphaChannel));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Border color"));
        test::saveScreenshot(dialog, QStringLiteral("pip-color-dialog"));
        EXPECT_EQ(dialog->currentColor().rgba(), editor.pip->pickerColor().rgba());
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 2000));
        EXPECT_EQ(popover->color(), app::KovaTheme::color(app::KovaTheme::Color::orange));
        // Cancelling the dialog and returning to the pop-over must not reach the host at all.
        EXPECT_TRUE(editor.log.empty());

        // A colour chosen in the dialog is the well's, and Apply stores it.
        QTest::mouseClick(popover->swatch(), Qt::LeftButton);
        dialog = popover->colorDialog();
        ASSERT_TRUE(dialog);
        dialog->setCurrentColor(picked);
        dialog->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 2000));
        EXPECT_EQ(popover->color().rgba(), picked.rgba());
        EXPECT_TRUE(editor.log.empty()) << "choosing in the dialog is not applying";
        QTest::mouseClick(popover->applyButton(), Qt::LeftButton);
        EXPECT_EQ(joined(editor.log), "update");
        EXPECT_EQ(editor.clip.borderStyle.kind, VideoOverlayClip::BorderStyle::Kind::colored);
        EXPECT_NEAR(editor.clip.borderStyle.color.blue, 0.9, 0.01);
        EXPECT_NEAR(editor.clip.borderStyle.color.alpha, 0.6, 0.01);
    }
    // A new view of the same overlay (it left the canvas and came back) opens on the
    // colour last picked for it; another overlay starts at the orange.
    Editor again(stored, true);
    // The clip passed in is still the stored one with its first border, so the colour cannot come
    // from there. It is found through the overlay's id, which both editors share.
    EXPECT_EQ(again.pip->pickerColor().rgba(), picked.rgba());
    // overlay() makes a new id, so nothing has been picked for this one.
    Editor other(overlay({ 0.5, 0.5, 0.3, 0.3 }), true);
    EXPECT_EQ(other.pip->pickerColor(), app::KovaTheme::color(app::KovaTheme::Color::orange));
}

TEST(UiDraggablePIP, Screenshots)
{
    for (auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before the editor is built, so that the widget and what it opens are created in this
        // appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        Editor editor(overlay({ 0.55, 0.5, 0.3, 0.35 }));
        editor.canvas.setPalette(app::KovaTheme::widgetPalette(appearance));
        // A stand-in picture under the widget, where the canvas draws the overlay.
        QPalette palette = editor.canvas.palette();
        palette.setColor(
            QPalette::Window, appearance == app::Appearance::Light ? QColor(210, 214, 222) : QColor(40, 42, 48));
        editor.canvas.setPalette(palette);
        auto *picture = new QWidget(&editor.canvas);
        picture->setGeometry(QRectF(0.55 * 960, 0.5 * 540, 0.3 * 960, 0.35 * 540).toRect());
        picture->setAutoFillBackground(true);
        QPalette fill = picture->palette();
        fill.setColor(QPalette::Window, QColor(90, 130, 170));
        picture->setPalette(fill);
        picture->show();
        // The picture is added after the widget and would cover it, so it is moved below it.
        picture->stackUnder(editor.pip);
        test::saveScreenshot(&editor.canvas, QStringLiteral("pip-idle-") + suffix);
        // The enter event is sent by hand, so the hovered look does not depend on where the
        // pointer is. The idle picture has to be taken before this.
        QEnterEvent enter(editor.pip->bodyCentre(), editor.pip->bodyCentre(), editor.pip->bodyCentre());
        QApplication::sendEvent(editor.pip, &enter);
        test::saveScreenshot(&editor.canvas, QStringLiteral("pip-hovered-") + suffix);
        editor.selected = true;
        editor.refresh();
        test::saveScreenshot(&editor.canvas, QStringLiteral("pip-selected-") + suffix);
        const QPointF start = editor.onCanvas(editor.pip->bodyCentre());
        editor.press(start);
        editor.moveTo(start + QPointF(-200, -120));
        // Taken between press and release, while the widget still shows its live frame.
        test::saveScreenshot(&editor.canvas, QStringLiteral("pip-dragging-") + suffix);
        // Ends the drag, so the menu and the pop-over are opened on a widget that is no longer
        // being dragged.
        editor.release(start + QPointF(-200, -120));
        QMenu *menu = editor.pip->openContextMenu(editor.canvas.mapToGlobal(QPoint(500, 300)));
        test::saveScreenshot(menu, QStringLiteral("pip-menu-") + suffix);
        menu->close();
        editor.pip->openBorderColorPopover();
        test::saveScreenshot(editor.pip->borderColorPopover(), QStringLiteral("pip-popover-") + suffix);
        editor.pip->borderColorPopover()->close();
    }
    // Clears the override, which would otherwise carry over into later tests.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
