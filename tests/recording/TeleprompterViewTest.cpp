// The teleprompter's panel content offscreen: the script block, its bounds, the drag,
// the two headers and the controls' bindings, and how it looks.
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "recording/TeleprompterText.h"
#include "recording/ui/TeleprompterOverlayView.h"

#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;

namespace {

// Cycles through the ten pool words by index modulo, so words(300) is the pool thirty times over
// and a run is repeatable. A count of zero gives an empty string.
QString words(int count)
{
    static const QStringList pool { QStringLiteral("walkthrough"), QStringLiteral("the"), QStringLiteral("product"),
        QStringLiteral("shows"), QStringLiteral("how"), QStringLiteral("a"), QStringLiteral("timeline"),
        QStringLiteral("export"), QStringLiteral("works,"), QStringLiteral("today.") };
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << pool[i % pool.size()];
    return out.join(QLatin1Char(' '));
}

// The panel is translucent: pictures are taken over a stand-in for the application below.
void saveOverBackdrop(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    // Without the environment variable nothing is drawn or written, so a plain test run leaves no
    // pictures behind.
    if (dir.isEmpty())
        return;
    // A QImage of this kind starts with undefined pixels. The gradient fill over its whole
    // rectangle has to come first, before the two blocks and the widget.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(0xdfe6ee));
    gradient.setColorAt(1, QColor(0x6d8fb3));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(40, 60, 220, 120), QColor(0xffffff));
    painter.fillRect(QRect(300, 120, 260, 60), QColor(0x2d3a48));
    // DrawChildren without DrawWindowBackground keeps the widget from filling its own background,
    // so the gradient stays visible through the translucent parts.
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Holds a controller on a virtual clock and temporary defaults, so scrolling moves when a test
// advances the clock and settings stay out of the user's own. Member order matters: defaults needs
// dir, the controller points at clock and defaults, and the view refers to the controller, so each
// is destroyed before what it uses.
class UiTeleprompterView : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.conf")) };
    VirtualClock clock;
    // The lambda is called on the spot during member initialisation. It reads clock and defaults,
    // which therefore have to be declared above it.
    std::unique_ptr<TeleprompterController> controller = [this] {
        TeleprompterEnvironment env;
        env.clock = &clock;
        env.defaults = &defaults;
        return std::make_unique<TeleprompterController>(std::move(env));
    }();
    std::unique_ptr<TeleprompterOverlayView> view;

    // Builds a new view on the shared controller, replacing an earlier one. Events are processed
    // after show so that layout and resizing are done before a test reads heights, bounds or
    // buttons.
    TeleprompterOverlayView &shown(QSize size)
    {
        view = std::make_unique<TeleprompterOverlayView>(*controller);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }
};

} // namespace

TEST(UiTeleprompterText, TheTextEngineBreaksAtTheInsertedOpportunities)
{
    // A 60-letter word in a column narrower than it wraps where the zero-width spaces are,
    // even when breaking is allowed only between words.
    const QString text = teleprompterDisplayText(QString(60, QLatin1Char('m')));
    QTextLayout layout(text, TeleprompterScriptRenderer::scriptFont(30));
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine returns an invalid line once the text is used up, which ends the loop. The width
    // has to be set before textLength is read, as it decides where the line breaks.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The column has room for 30 letters, yet the lines expected below hold 28, because a
        // break may fall at an inserted space and nowhere else. Two such lines use 56 of the 60
        // letters and leave 4.
        line.setLineWidth(QFontMetricsF(layout.font()).horizontalAdvance(QString(30, QLatin1Char('m'))));
        // The zero-width spaces are taken out, so the comparison counts letters alone.
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x200B));
    }
    layout.endLayout();
    EXPECT_EQ(lines, (QStringList { QString(28, 'm'), QString(28, 'm'), QString(4, 'm') }));
}

TEST_F(UiTeleprompterView, AnEmptyOrBlankScriptShowsThePlaceholder)
{
    auto &v = shown({ 820, 260 });
    // One script is null and the other holds nothing but spaces and newlines. Both have to count
    // as blank.
    for (const QString &script : { QString(), QStringLiteral(" \n\n  ") }) {
        controller->setScript(script);
        EXPECT_EQ(v.script()->renderer().lineTexts(), QStringList { QStringLiteral("Paste your script here.") });
    }
}

TEST_F(UiTeleprompterView, TheOffsetStaysInsideTheTextWhileAutoScrollKeepsAdding)
{
    controller->setScript(words(300));
    controller->show();
    auto &v = shown({ 820, 260 });
    auto *script = v.script();
    const double h = script->height();
    const double max = script->maxOffset();
    ASSERT_GT(max, 0);
    // The bound follows from the text height and the block's own height. For a block 200 high it
    // is the text height + 36 - 56, so 20 less than the text height.
    EXPECT_NEAR(max, script->renderer().textHeight() + 36 - 0.28 * h, 1e-6);

    controller->toggleAutoScroll();
    double highest = 0;
    // Up to 400 virtual seconds pass, one at a time, and the bounds are checked after each, so a
    // brief overshoot would be caught as well as a wrong final value.
    for (int i = 0; i < 400; ++i) {
        clock.advance(Milliseconds(1000));
        EXPECT_GE(controller->scrollOffset(), 0);
        EXPECT_LE(controller->scrollOffset(), max);
        highest = std::max(highest, controller->scrollOffset());
    }
    // Exact equality holds because the offset is clamped to the bound itself. It also proves that
    // the run was long enough to reach the end.
    EXPECT_EQ(highest, max);
    // The end does not stop the auto-scroll, and the button still reads pause.
    EXPECT_TRUE(controller->isAutoScrolling());
    EXPECT_EQ(v.button(QStringLiteral("Start/pause"))->symbol(), QStringLiteral("pause.fill"));

    // Smaller text lowers the bound and clamps at once.
    controller->setFontSize(18);
    // max still holds the bound of the larger text. The offset was sitting on it, so it has to
    // come down with the new bound without any clock step.
    EXPECT_LT(script->maxOffset(), max);
    EXPECT_EQ(controller->scrollOffset(), script->maxOffset());

    // A short script cannot scroll at all.
    controller->setScript(QStringLiteral("Hello."));
    EXPECT_EQ(script->maxOffset(), 0);
    EXPECT_EQ(controller->scrollOffset(), 0);
}

TEST_F(UiTeleprompterView, ADragOfTwoPointsOrMoreTakesTheScrollOver)
{
    controller->setScript(words(300));
    controller->show();
    auto &v = shown({ 820, 260 });
    auto *script = v.script();
    controller->toggleAutoScroll();
    clock.advance(Milliseconds(2000));
    const double reached = controller->scrollOffset();
    ASSERT_GT(reached, 0);

    const QPoint start(200, 80);
    QTest::mousePress(script, Qt::LeftButton, {}, start);
    // A move of one point each way is about 1.4 points long, below the two that make a drag, so
    // the auto-scroll keeps running and the offset stays put.
    QTest::mouseMove(script, start + QPoint(1, -1));
    EXPECT_TRUE(controller->isAutoScrolling());
    EXPECT_EQ(controller->scrollOffset(), reached);

    QTest::mouseMove(script, start + QPoint(0, -30));
    EXPECT_FALSE(controller->isAutoScrolling());
    EXPECT_FALSE(controller->hasScrollTimer());
    // The distance counts from the press point, not from the last move: 30 points up adds 30 to
    // the offset held at the press, and the earlier small move changes nothing.
    EXPECT_DOUBLE_EQ(controller->scrollOffset(), reached + 30);
    // Pulling down by 5000 would take the offset below zero, so it stops at 0.
    QTest::mouseMove(script, start + QPoint(0, 5000));
    EXPECT_EQ(controller->scrollOffset(), 0);
    QTest::mouseRelease(script, Qt::LeftButton, {}, start + QPoint(0, 5000));
    // A second after the release the offset is still 0, so letting go does not resume the
    // auto-scroll.
    clock.advance(Milliseconds(1000));
    EXPECT_FALSE(controller->isAutoScrolling());
    EXPECT_EQ(controller->scrollOffset(), 0);
}

TEST_F(UiTeleprompterView, ANarrowPanelShowsTheCompactHeader)
{
    auto &v = shown({ 820, 260 });
    EXPECT_FALSE(v.isCompact());
    v.resize(420, 260);
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.isCompact());
    ASSERT_NE(v.button(QStringLiteral("Hide")), nullptr);
    // The controller has to be visible first, or the check after the click would pass without the
    // button doing anything.
    controller->show();
    QTest::mouseClick(v.button(QStringLiteral("Hide")), Qt::LeftButton);
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(UiTeleprompterView, TheSlidersAndButtonsDriveTheController)
{
    auto &v = shown({ 820, 260 });
    // Each row pairs a slider's tooltip with the defaults key it writes and the range it covers.
    const struct {
        const char *tooltip;
        const char *key;
        double minimum, maximum;
    } rows[] = {
        { "Speed", kTeleprompterScrollSpeedKey, 8, 110 },
        { "Text size", kTeleprompterFontSizeKey, 18, 54 },
        { "Text plate", kTeleprompterOpacityKey, 0, 0.35 },
    };
    for (const auto &row : rows) {
        auto *control = v.slider(QString::fromLatin1(row.tooltip));
        ASSERT_NE(control, nullptr) << row.tooltip;
        QSignalSpy written(&defaults, &UserDefaults::changed);
        // Half the slider's maximum has to land on the middle of the range: 59 for speed, 36 for
        // text size, 0.175 for the plate.
        control->slider()->setValue(control->slider()->maximum() / 2);
        EXPECT_NEAR(*defaults.optionalDouble(QString::fromLatin1(row.key)), (row.minimum + row.maximum) / 2, 1e-9)
            << row.tooltip;
        EXPECT_GE(written.count(), 1);
    }
    EXPECT_NEAR(controller->fontSize(), 36, 1e-9);

    QTest::mouseClick(v.button(QStringLiteral("Edit")), Qt::LeftButton);
    EXPECT_TRUE(controller->isEditing());
    EXPECT_EQ(v.button(QStringLiteral("Edit"))->symbol(), QStringLiteral("checkmark"));
    // Typing in the editor reaches the controller's script at once, with no need to leave editing
    // first.
    v.editor()->setPlainText(QStringLiteral("Welcome to the tour."));
    EXPECT_EQ(controller->script(), QStringLiteral("Welcome to the tour."));
    // Starting the scroll also ends editing, so one click changes both states.
    QTest::mouseClick(v.button(QStringLiteral("Start/pause")), Qt::LeftButton);
    EXPECT_FALSE(controller->isEditing());
    EXPECT_TRUE(controller->isAutoScrolling());
    // A non-zero offset gives Reset something to undo. Auto-scroll is on, but the virtual clock
    // stands still, so the offset cannot drift in between.
    controller->setScrollOffset(10);
    QTest::mouseClick(v.button(QStringLiteral("Reset")), Qt::LeftButton);
    EXPECT_EQ(controller->scrollOffset(), 0);
}

TEST_F(UiTeleprompterView, ScrollingReusesTheRenderedStrips)
{
    controller->setScript(words(2000));
    auto &v = shown({ 820, 260 });
    auto &renderer = v.script()->renderer();
    QImage target(820, 260, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    renderer.paint(painter, {}, 0);
    // The first paint fills the cache and its count is the baseline. The loop then paints at 67
    // offsets from 0 to 198, and the count has to stay the same.
    const int strips = renderer.cachedStrips();
    ASSERT_GE(strips, 1);
    for (int y = 0; y < 200; y += 3)
        renderer.paint(painter, {}, y);
    EXPECT_EQ(renderer.cachedStrips(), strips);
}

TEST_F(UiTeleprompterView, ScreenshotsOfBothHeadersEditingAndScrolling)
{
    // The long address has no spaces, so the pictures also show how an overlong word wraps.
    controller->setScript(QStringLiteral("Welcome to the walkthrough. Today we record a product tour, trim it on the "
                                         "timeline and export it as an MP4 for the team.\n\nFirst, open the project "
                                         "settings at https://example.com/settings/recording/very/long/path/with/"
                                         "segments and choose the display."));
    controller->setOpacity(0.2);
    auto &v = shown({ 820, 260 });
    saveOverBackdrop(&v, QStringLiteral("teleprompter-wide"));
    controller->setScrollOffset(60);
    QCoreApplication::processEvents();
    saveOverBackdrop(&v, QStringLiteral("teleprompter-scrolled"));
    controller->toggleEditing();
    QCoreApplication::processEvents();
    saveOverBackdrop(&v, QStringLiteral("teleprompter-editing"));
    // Editing is switched off again so that the compact picture shows the script and not the
    // editor.
    controller->toggleEditing();
    controller->setOpacity(0);
    v.resize(440, 300);
    QCoreApplication::processEvents();
    saveOverBackdrop(&v, QStringLiteral("teleprompter-compact"));
}
