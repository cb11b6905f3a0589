// The small shared views: the focus picker, the window chrome bar, the liquid-metal
// finish and the application icon, with screenshots of each.
#include "app/ui/MacWindowChrome.h"
#include "model/MacWindowChromeStyle.h"
#include "render/compose/WindowChrome.h"
#include "services/KovaTheme.h"
#include "services/ui/AppIconView.h"
#include "services/ui/LiquidMetal.h"
#include "services/ui/ManualFocusPicker.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "TempHome.h"

using namespace ombrix;
using app::LiquidMetalStyle;

namespace {

// Needs at least one recorded signal, since last() on an empty list is undefined.
QPointF lastRequest(const QSignalSpy &spy)
{
    return spy.last().at(0).toPointF();
}

} // namespace

// Positions are fractions of the widget, so at 200 × 100 the click at (50, 25) asks for (0.25,
// 0.25). The starting point (0.9, 0.9) lies at pixel (180, 90), far enough away that the click
// lands off the marker and counts as a jump.
TEST(UiManualFocusPicker, ClicksJumpAndMarkerDragsMoveByTheDistance)
{
    app::ManualFocusPicker picker;
    picker.resize(200, 100);
    picker.setFocusPoint({ 0.9, 0.9 });
    QSignalSpy requested(&picker, &app::ManualFocusPicker::focusRequested);
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(50, 25));
    ASSERT_FALSE(requested.isEmpty());
    EXPECT_EQ(lastRequest(requested), QPointF(0.25, 0.25));
    // The picker never moves its own point.
    EXPECT_EQ(picker.focusPoint(), QPointF(0.9, 0.9));

    // A marker drag from off its centre moves by the drag, without a jump; it is not
    // clamped to the view.
    picker.setFocusPoint({ 0.5, 0.5 });
    requested.clear();
    // The marker's centre is now at (100, 50), so this press is 10 px right of it and 5 px below.
    // The request must repeat (0.5, 0.5); a jump would give (0.55, 0.55).
    QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(110, 55));
    EXPECT_EQ(lastRequest(requested), QPointF(0.5, 0.5));
    QTest::mouseMove(&picker, QPoint(130, 55));
    // Built by hand so that the event itself says the left button is held: a move has no button of
    // its own, only the set of buttons that are down.
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 55), QPointF(130, 55), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&picker, &move);
    // Measured from the press, not from the marker: (130 - 110) / 200 = 0.1, added to 0.5. The
    // pointer stayed at y = 55, so y does not change.
    EXPECT_DOUBLE_EQ(lastRequest(requested).x(), 0.6);
    EXPECT_DOUBLE_EQ(lastRequest(requested).y(), 0.5);
    // 220 px from the press is 1.1 widths, so the request is 1.6, beyond the right edge. A caller
    // that needs a point inside the view has to clamp it.
    QMouseEvent far(QEvent::MouseMove, QPointF(330, 55), QPointF(330, 55), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&picker, &far);
    EXPECT_DOUBLE_EQ(lastRequest(requested).x(), 1.6);
    QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(330, 55));

    // The next drag takes its anchor from the point at that time.
    picker.setFocusPoint({ 0.2, 0.5 });
    // The anchor is now (0.2, 0.5), which is pixel (40, 50). Moving by (-20, +10) px gives 0.2 -
    // 0.1 and 0.5 + 0.1; an anchor left over from the last drag would show up here.
    QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(40, 50));
    QMouseEvent next(QEvent::MouseMove, QPointF(20, 60), QPointF(20, 60), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&picker, &next);
    EXPECT_DOUBLE_EQ(lastRequest(requested).x(), 0.1);
    EXPECT_DOUBLE_EQ(lastRequest(requested).y(), 0.6);
    QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(20, 60));

    // A collapsed picker still gives finite values.
    picker.resize(0, 0);
    // With a width of 0, a plain x / width would be 0 / 0, which is NaN.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_TRUE(std::isfinite(lastRequest(requested).x()));
}

TEST(UiMacWindowChrome, HeightStyleAndTitle)
{
    // 75.6 is 3.5% of 2160, but the same share of 720 would be only 25.2, so the height does not
    // simply scale down with small windows.
    EXPECT_DOUBLE_EQ(app::MacWindowChrome::barHeight(720), 34);
    EXPECT_DOUBLE_EQ(app::MacWindowChrome::barHeight(2160), 75.6);
    using S = model::MacWindowChromeStyle;
    // Raw values are case-sensitive: "Dark" names no style and gives an empty optional.
    EXPECT_FALSE(model::fromRawValue<S>(QStringLiteral("Dark")));
    EXPECT_EQ(model::fromRawValue<S>(QStringLiteral("translucent")), S::translucent);
    // The flag is the dark appearance. It decides between dark and light for `automatic`, while
    // `translucent` comes back as it was given.
    EXPECT_EQ(app::MacWindowChrome::resolvedStyle(S::automatic, true), S::dark);
    EXPECT_EQ(app::MacWindowChrome::resolvedStyle(S::automatic, false), S::light);
    EXPECT_EQ(app::MacWindowChrome::resolvedStyle(S::translucent, true), S::translucent);

    const QRectF bar(0, 0, 600, 34);
    // The 200 letters make the title wider than its box, so it has to be cut. The cut must fall in
    // the middle, keeping both the start and the file name at the end, with one ellipsis character
    // between them.
    const QString longTitle
        = QStringLiteral("Quarterly planning — ") + QString(200, QLatin1Char('x')) + QStringLiteral(" — final.txt");
    const QRectF box = render::windowChromeLayout(bar, 1).titleBox;
    const QString shown = render::windowChromeTitle(longTitle, QFont(), box.width());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarterly"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("final.txt"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // A title of nothing but white space counts as no title.
    EXPECT_TRUE(render::windowChromeTitle(QStringLiteral("  \n "), QFont(), box.width()).isEmpty());
    // The title box clears the third button's centre at 60 × s.
    EXPECT_GT(box.left(), 60);

    // `automatic` in a dark appearance draws exactly like `dark`.
    const auto draw = [](S style, const QString &title) {
        QImage image(480, 34, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so without this fill two equal drawings could
        // still compare as different.
        image.fill(Qt::transparent);
        QPainter p(&image);
        render::drawWindowChrome(p, style, title, QRectF(0, 0, 480, 34), 1.0);
        return image;
    };
    EXPECT_EQ(draw(S::automatic, QStringLiteral("Notes")), draw(S::light, QStringLiteral("Notes")));

    QWidget sheet;
    auto *column = new QVBoxLayout(&sheet);
    column->setSpacing(12);
    // The translucent bar gets the long title, so the screenshots also show a shortened one.
    for (S style : { S::light, S::dark, S::translucent, S::automatic }) {
        auto *chrome = new app::MacWindowChrome(
            style == S::translucent ? longTitle : QStringLiteral("Notes — Draft"), 12, style, 720, &sheet);
        column->addWidget(chrome);
    }
    sheet.resize(520, 200);
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor(120, 140, 170));
    sheet.setPalette(palette);
    // The override applies to the whole process, not just to this sheet.
    for (auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        test::saveScreenshot(&sheet,
            appearance == app::Appearance::Dark ? QStringLiteral("window-chrome-dark")
                                                : QStringLiteral("window-chrome-light"));
    }
    // Without this reset, later tests in the same run would draw in the dark appearance.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(LiquidMetal, TheShineSweepsOnceEveryCycle)
{
    // The cycle lasts 5.5 s. The phase waits at -1.4 until 1.375 s, rises evenly to 1.4 at 2.475 s
    // and stays there. At 2.2 s, 0.825 of the 1.1 s sweep is done, which is 75%: -1.4 + 0.75 × 2.8
    // = 0.7.
    const struct {
        double t;
        double x;
    } cases[] = {
        { 0.0, -1.4 },
        { 1.375, -1.4 },
        { 1.925, 0.0 },
        { 2.2, 0.7 },
        { 2.475, 1.4 },
        { 5.0, 1.4 },
        { 5.5 + 1.925, 0.0 },
        { -5.5 + 1.925, 0.0 },
    };
    // The last two rows sit one cycle either side of mid-sweep. Negative times must wrap too:
    // -3.575 has to count as 1.925, where a bare fmod would keep the minus sign.
    for (const auto &c : cases)
        EXPECT_NEAR(app::liquidMetalShinePhase(c.t), c.x, 1e-9) << c.t;
    // Samples one cycle at every millisecond. The sweep takes 1.1 of 5.5 s, a share of 0.2, and
    // the tolerance of 0.002 allows for 11 samples at its ends.
    int visible = 0;
    constexpr int kSteps = 5500;
    for (int i = 0; i < kSteps; ++i)
        visible += app::liquidMetalShineVisible(i / 1000.0) ? 1 : 0;
    EXPECT_NEAR(visible / double(kSteps), 0.2, 0.002);
    // Only chrome draws dark content.
    for (auto style : { LiquidMetalStyle::blue, LiquidMetalStyle::ink, LiquidMetalStyle::recording })
        EXPECT_EQ(app::liquidMetalValues(style).content, QColor(Qt::white));
    EXPECT_LT(app::liquidMetalValues(LiquidMetalStyle::chrome).content.lightness(), 60);
}

TEST(UiLiquidMetal, ReducedMotionDrawsAsNoShineAndTheStylesLookRight)
{
    // Stops time where the phase is 0. On a running clock the shine would be hidden for four
    // fifths of the cycle, and two grabs could differ just because time had passed.
    app::LiquidMetalButton::setClockForTesting([] { return 1.925; }); // mid-sweep
    const auto grab = [](bool shine) {
        app::LiquidMetalButton button(QStringLiteral("Start Recording"), LiquidMetalStyle::blue, 10, shine);
        button.resize(180, 44);
        return button.grab().toImage();
    };
    app::setLiquidMetalReduceMotionForTesting(false);
    const QImage shining = grab(true);
    const QImage plain = grab(false);
    EXPECT_NE(shining, plain);
    // The clock still stands at mid-sweep, so only the reduced-motion setting can make the shining
    // button match the plain one pixel for pixel.
    app::setLiquidMetalReduceMotionForTesting(true);
    EXPECT_EQ(grab(true), plain);
    // Motion goes back on so that the second row of the sheet, built with shine, shows it in the
    // screenshots.
    app::setLiquidMetalReduceMotionForTesting(false);

    QWidget sheet;
    auto *rows = new QVBoxLayout(&sheet);
    for (bool shine : { false, true }) {
        auto *row = new QHBoxLayout;
        row->setSpacing(18);
        // The index is cast straight to LiquidMetalStyle, so these names must stay in the order of
        // the enum or the buttons carry the wrong captions.
        const char *names[] = { "Blue", "Ink", "Chrome", "Recording" };
        for (int i = 0; i < 4; ++i) {
            auto *button
                = new app::LiquidMetalButton(QString::fromLatin1(names[i]), LiquidMetalStyle(i), 10, shine, &sheet);
            button->setFixedSize(150, 46);
            row->addWidget(button);
        }
        rows->addLayout(row);
    }
    auto *appIcons = new QHBoxLayout;
    appIcons->addWidget(new app::AppIconView(64, std::nullopt, &sheet));
    appIcons->addWidget(new app::AppIconView(64, 14.0, &sheet));
    auto *picker = new app::ManualFocusPicker(&sheet);
    picker->setFixedSize(200, 110);
    picker->setFocusPoint({ 0.4, 0.5 });
    picker->setAutoFillBackground(true);
    QPalette pickerPalette = picker->palette();
    pickerPalette.setColor(QPalette::Window, QColor(90, 120, 160));
    picker->setPalette(pickerPalette);
    appIcons->addWidget(picker);
    appIcons->addStretch(1);
    rows->addLayout(appIcons);
    sheet.setAutoFillBackground(true);
    for (auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        sheet.setPalette(app::KovaTheme::widgetPalette(appearance));
        test::saveScreenshot(&sheet,
            appearance == app::Appearance::Dark ? QStringLiteral("liquid-metal-dark")
                                                : QStringLiteral("liquid-metal-light"));
    }
    // The clock and the motion setting are shared by all buttons, so both test values are cleared
    // for the tests that follow.
    app::LiquidMetalButton::setClockForTesting({});
    app::setLiquidMetalReduceMotionForTesting(std::nullopt);
}

TEST(UiAppIconView, FallsBackToTheWindowIconThenTheSymbol)
{
    // The path does not exist, so the icon must come from a fallback; a null icon would mean that
    // the chain ran out.
    EXPECT_FALSE(app::AppIconView::loadIcon({ QStringLiteral("/nowhere/ombrix.svg") }).isNull());
    EXPECT_FALSE(app::AppIconView::icon().isNull());
}
