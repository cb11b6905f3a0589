/*
 * Shows a real window with a ToastOverlay on top and checks the cards it draws for the toasts of a
 * ToastCenter. Posting to the center creates a card, and clicks on a card's buttons run the action
 * or dismiss the toast in the center. Two kinds of time are at work: lifetimes follow the virtual
 * clock, while the slide-in needs real waiting before a screenshot.
 */
#include "services/ui/ToastOverlay.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "TempHome.h"

using namespace ombrix;
using namespace std::chrono_literals;
using app::ToastCenter;
using app::ToastOverlay;
using app::ToastView;

class UiToastOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 600);
        // The window owns the overlay as its child, so the fixture keeps a plain pointer and never
        // deletes it.
        overlay = new ToastOverlay(center, &window);
        window.show();
        // A fatal failure in SetUp makes the test body be skipped, so no test runs against a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    VirtualClock clock;
    // Declared before the window, so it is destroyed after it: the overlay goes with the window
    // while its center still exists.
    ToastCenter center { clock };
    QWidget window;
    ToastOverlay *overlay = nullptr;
};

TEST_F(UiToastOverlay, EmptyOverlayLetsEveryClickThrough)
{
    EXPECT_EQ(overlay->geometry(), window.rect());
    // The overlay covers the whole window, so without this attribute it would swallow every click
    // even with no toast showing.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    center.post(ToastCenter::Level::info, QStringLiteral("Hello"));
    // With a card up, the overlay must take clicks for its buttons. Its rectangle still covers
    // (50, 500), at the lower left, yet childAt must not find it there, as the cards sit at the
    // top right.
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Outside the card the window beneath gets the click.
    EXPECT_NE(window.childAt(QPoint(50, 500)), overlay);
    clock.advance(4s);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(UiToastOverlay, CardsStackTopRightOldestFirstAndNeverWiderThan360)
{
    center.post(ToastCenter::Level::success, QStringLiteral("Short"));
    center.post(ToastCenter::Level::error, QStringLiteral("Export failed"),
        QStringLiteral("A very long detail that keeps going and going so that it has to wrap over several "
                       "lines instead of making the card wider than the limit allows it to be."));
    const QList<QRect> rects = overlay->cardRects();
    ASSERT_EQ(rects.size(), 2);
    EXPECT_EQ(rects[0].top(), ToastOverlay::kEdgeInset);
    // QRect::right() and bottom() give the last pixel inside, one less than the true edge, hence
    // the + 1 here and below.
    EXPECT_EQ(rects[0].right() + 1, window.width() - ToastOverlay::kEdgeInset);
    EXPECT_EQ(rects[1].right() + 1, window.width() - ToastOverlay::kEdgeInset);
    EXPECT_EQ(rects[1].top(), rects[0].bottom() + 1 + ToastOverlay::kSpacing);
    EXPECT_LE(rects[1].width(), ToastView::kMaxWidth);
    EXPECT_GT(rects[1].height(), rects[0].height()) << "the long detail wraps instead of widening";
    center.post(ToastCenter::Level::warning, QStringLiteral("Recovered 1 interrupted recording"), std::nullopt,
        { ToastCenter::ToastAction { QStringLiteral("Show"), {} } });
    center.post(ToastCenter::Level::info, QStringLiteral("Link copied"), QStringLiteral("Paste it anywhere."));
    // The virtual clock stands still during this real wait, so no toast expires before the
    // screenshot.
    QTest::qWait(400); // let the slide-in finish
    test::saveScreenshot(&window, QStringLiteral("toasts"));
}

TEST_F(UiToastOverlay, ActionRunsAndLeavesTheCardCloseRemovesIt)
{
    int runs = 0;
    const QUuid id = center.post(ToastCenter::Level::info, QStringLiteral("Shared"), std::nullopt,
        { ToastCenter::ToastAction { QStringLiteral("Copy link"), [&] { ++runs; } } });
    ToastView *view = overlay->viewFor(id);
    ASSERT_TRUE(view);
    // The button types tell the controls apart: actions are QPushButtons and the close button is a
    // QToolButton.
    auto *action = view->findChild<QPushButton *>();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Copy link"));
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(center.toasts().size(), 1);
    // Closing goes through to the center and does not just hide the card. The view is not used
    // after this click.
    QTest::mouseClick(view->findChild<QToolButton *>(), Qt::LeftButton);
    EXPECT_TRUE(center.toasts().isEmpty());
}

TEST_F(UiToastOverlay, SymbolsExistForEveryLevel)
{
    for (auto level : { ToastCenter::Level::info, ToastCenter::Level::success, ToastCenter::Level::warning,
             ToastCenter::Level::error }) {
        const QUuid id = center.post(level, QStringLiteral("t"));
        // Takes the first label of the card, so the symbol must come before the text labels.
        // Earlier toasts are still showing, as the clock never moves; viewFor picks the right card
        // by its id.
        auto *symbol = overlay->viewFor(id)->findChild<QLabel *>();
        ASSERT_TRUE(symbol);
        EXPECT_FALSE(symbol->pixmap().isNull()) << ToastView::symbolName(level).toStdString();
    }
}

TEST_F(UiToastOverlay, SwitchingTheAppearanceRecoloursCardsAlreadyShown)
{
    using app::Appearance;
    namespace theme = app::KovaTheme;
    // A destructor clears the override even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { theme::setAppearanceOverride(std::nullopt); }
    } restore;
    theme::setAppearanceOverride(Appearance::Light);
    const QUuid id
        = center.post(ToastCenter::Level::info, QStringLiteral("Link copied"), QStringLiteral("Paste it anywhere."));
    ToastView *view = overlay->viewFor(id);
    ASSERT_TRUE(view);
    QLabel *title = nullptr;
    // The card has several labels, so the title is found by its text.
    for (auto *label : view->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Link copied"))
            title = label;
    }
    ASSERT_TRUE(title);
    auto *symbol = view->findChild<QLabel *>();
    const auto textColour = [](QWidget *widget) {
        // The style may not have been applied yet, and the palette is only final after polishing.
        // HexArgb keeps the alpha, so colours that differ only in opacity do not pass as equal.
        widget->ensurePolished();
        return widget->palette().color(QPalette::WindowText).name(QColor::HexArgb);
    };
    EXPECT_EQ(textColour(title), theme::resolve(theme::Color::textPrimary, Appearance::Light).name(QColor::HexArgb));
    const QImage lightSymbol = symbol->pixmap().toImage();

    // Nothing is posted again: the same label pointers are read after the switch, so the cards
    // must recolour in place rather than be rebuilt.
    theme::setAppearanceOverride(Appearance::Dark);
    EXPECT_EQ(textColour(title), theme::resolve(theme::Color::textPrimary, Appearance::Dark).name(QColor::HexArgb));
    EXPECT_NE(symbol->pixmap().toImage(), lightSymbol) << "the info symbol takes the dark blue";
    QTest::qWait(400); // let the slide-in finish
    test::saveScreenshot(&window, QStringLiteral("toasts-dark"));
}
