/*
 * Posts toasts to a ToastCenter that runs on a virtual clock, then moves time by hand and reads
 * back the toast list and the toastsChanged signal. Lifetimes of many seconds therefore pass at
 * once and can be checked to the millisecond. The later tests feed exceptions to postError and
 * check the text it picks and whether it adds a sign-in action. That offer depends on the error
 * and on the caller passing a callback.
 */
#include "services/ToastCenter.h"
#include "api/RemoteAPIError.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

using namespace ombrix;
using namespace std::chrono_literals;
using app::ToastCenter;
using Level = ToastCenter::Level;

class ToastCenterTest : public ::testing::Test {
protected:
    // Declared before the center because members are built in this order and destroyed in reverse,
    // so the clock outlives the center that uses it.
    VirtualClock clock;
    ToastCenter center { clock };
};

TEST_F(ToastCenterTest, EachLevelLeavesAfterItsLifetime)
{
    const struct {
        Level level;
        qint64 ms;
    } cases[] = { { Level::info, 4000 }, { Level::success, 4000 }, { Level::warning, 7000 }, { Level::error, 12000 } };
    // One center serves all rows: each round ends with an empty list, so a size of 1 can only mean
    // the current toast. An info toast is still there at 3999 ms and gone at 4000.
    for (const auto &c : cases) {
        center.post(c.level, QStringLiteral("t"));
        clock.advance(Milliseconds(c.ms - 1));
        EXPECT_EQ(center.toasts().size(), 1) << int(c.level);
        clock.advance(1ms);
        EXPECT_TRUE(center.toasts().isEmpty()) << int(c.level);
    }
}

TEST_F(ToastCenterTest, SameTitleTwiceGivesTwoToastsWithTheirOwnTimers)
{
    QSignalSpy spy(&center, &ToastCenter::toastsChanged);
    center.post(Level::info, QStringLiteral("Saved"));
    clock.advance(1000ms);
    center.post(Level::info, QStringLiteral("Saved"), QStringLiteral("detail"));
    ASSERT_EQ(center.toasts().size(), 2);
    EXPECT_NE(center.toasts()[0].id, center.toasts()[1].id);
    EXPECT_EQ(center.toasts()[1].detail, QStringLiteral("detail"));
    // Creation times come from the virtual clock; real time would put the two posts almost
    // together.
    EXPECT_EQ(center.toasts()[0].createdAt.msecsTo(center.toasts()[1].createdAt), 1000);
    // The clock now reaches 4000 ms, the end of the first toast. The second was posted at 1000 and
    // lasts until 5000, so a repeated title neither merges with the first toast nor extends it.
    clock.advance(3000ms);
    ASSERT_EQ(center.toasts().size(), 1);
    EXPECT_EQ(center.toasts()[0].detail, QStringLiteral("detail"));
    clock.advance(1000ms);
    EXPECT_TRUE(center.toasts().isEmpty());
    // Two posts and two expiries, with one signal for each.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(ToastCenterTest, ClosedByHandBeforeItsTimerIsNotRemovedTwice)
{
    const QUuid first = center.post(Level::warning, QStringLiteral("first"));
    // An error lasts 12 s, so this toast is still up when the first one's 7 s have passed.
    center.post(Level::error, QStringLiteral("second"));
    center.dismiss(first);
    ASSERT_EQ(center.toasts().size(), 1);
    QSignalSpy spy(&center, &ToastCenter::toastsChanged);
    clock.advance(7000ms); // first's timer fires: nothing to remove
    EXPECT_EQ(center.toasts().size(), 1);
    EXPECT_EQ(spy.count(), 0);
    // An id that matches no toast is ignored, without a signal.
    center.dismiss(QUuid::createUuid());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(ToastCenterTest, StickyToastStaysAndActionsCompareByLabel)
{
    int runs = 0;
    // The final true makes the toast sticky; the hour is far beyond the longest lifetime, 12 s.
    center.post(Level::info, QStringLiteral("sticky"), std::nullopt,
        { ToastCenter::ToastAction { QStringLiteral("Open"), [&] { ++runs; } } }, true);
    clock.advance(1h);
    ASSERT_EQ(center.toasts().size(), 1);
    center.toasts()[0].actions[0].perform();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(center.toasts().size(), 1);
    // The callables differ, one of them being empty, yet the actions are equal, so equality says
    // nothing about what an action does.
    EXPECT_EQ(center.toasts()[0].actions[0], (ToastCenter::ToastAction { QStringLiteral("Open"), {} }));
}

TEST_F(ToastCenterTest, TimerOfADestroyedCenterDoesNothing)
{
    // Uses the fixture's clock, which lives on after reset() with the 4 s timer still to come.
    // Advancing 5 s passes that moment, and the test succeeds by not crashing.
    auto owned = std::make_unique<ToastCenter>(clock);
    owned->post(Level::info, QStringLiteral("gone"));
    owned.reset();
    clock.advance(5s); // must not touch freed memory
    SUCCEED();
}

TEST_F(ToastCenterTest, PostErrorOffersSignInOnlyForMissingAuth)
{
    // Three cases: missing auth with a callback, another error with a callback, and missing auth
    // without one. Only the first can offer to sign in.
    int signIns = 0;
    center.postError(QStringLiteral("Tweet failed"), std::make_exception_ptr(api::RemoteAPIError::missingAuth()),
        QStringLiteral("post"), [&] { ++signIns; });
    center.postError(QStringLiteral("Tweet failed"),
        std::make_exception_ptr(api::RemoteAPIError::http(500, QStringLiteral("boom"))), QStringLiteral("post"),
        [&] { ++signIns; });
    center.postError(QStringLiteral("Tweet failed"), std::make_exception_ptr(api::RemoteAPIError::missingAuth()),
        QStringLiteral("post"));
    ASSERT_EQ(center.toasts().size(), 3);
    const auto &auth = center.toasts()[0];
    EXPECT_EQ(auth.level, Level::error);
    EXPECT_EQ(auth.detail, QStringLiteral("Couldn't reach post right now. Try again."));
    ASSERT_EQ(auth.actions.size(), 1);
    EXPECT_EQ(auth.actions[0].label, QStringLiteral("Sign in"));
    auth.actions[0].perform();
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(center.toasts()[1].detail, QStringLiteral("API error (500): boom"));
    EXPECT_TRUE(center.toasts()[1].actions.isEmpty());
    EXPECT_TRUE(center.toasts()[2].actions.isEmpty());
    clock.advance(12s);
    EXPECT_TRUE(center.toasts().isEmpty()) << "error toasts are never sticky";
}

TEST_F(ToastCenterTest, PostErrorWithNoErrorPostsTheGenericTextWithoutSignIn)
{
    int signIns = 0;
    // Rethrowing a null exception_ptr is undefined, so postError has to treat this case apart.
    center.postError(QStringLiteral("Tweet failed"), std::exception_ptr(), QStringLiteral("post"), [&] { ++signIns; });
    ASSERT_EQ(center.toasts().size(), 1);
    EXPECT_EQ(center.toasts()[0].level, Level::error);
    EXPECT_EQ(center.toasts()[0].detail, QStringLiteral("Something went wrong."));
    EXPECT_TRUE(center.toasts()[0].actions.isEmpty());
    EXPECT_EQ(signIns, 0);
}

TEST(ToastCenter, ShouldOfferSignInIgnoresCase)
{
    // The phrase may stand anywhere in the message and in any case. An empty message matches
    // nothing.
    const struct {
        const char *message;
        bool expected;
    } cases[] = {
        { "You are NOT SIGNED IN.", true },
        { "Couldn't reach workspace right now.", true },
        { "could not reach the server", true },
        { "Export failed: disk full", false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ToastCenter::shouldOfferSignIn(QString::fromUtf8(c.message)), c.expected) << c.message;
}
