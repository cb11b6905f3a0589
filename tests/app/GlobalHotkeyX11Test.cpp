// The global shortcuts on the real X server: xdotool presses each chord (with Alt,
// with Num Lock, held), another client holding a chord first, and turning off.
#include "app/GlobalHotkeyManager.h"
#include "foundation/AppEvents.h"
#include "platform/KeyGrabber.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include "TempHome.h"

using namespace ombrix;
using app::GlobalHotkeyManager;
using Action = GlobalHotkeyManager::Action;

namespace {

// Blocks until xdotool exits. A program that is missing or crashes gives a negative code, so that
// reads as false too.
bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// A hotkey notification without an action yields an empty string instead of being skipped, so it
// still spoils an exact comparison.
QStringList actionsPosted(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &call : spy) {
        if (call.at(0).toString() == GlobalHotkeyManager::kTriggeredNotification)
            out.append(call.at(1).toMap().value(QStringLiteral("action")).toString());
    }
    return out;
}

// Lets the server's events reach the application, then the queued posts.
void settle()
{
    // The condition never holds, so the wait runs its full length. That suits checks that nothing
    // more arrives, where there is no event to wait for.
    test::waitUntil([] { return false; }, 300);
}

} // namespace

TEST(IntegrationGlobalHotkeys, EachChordPostsItsActionOnce)
{
    GlobalHotkeyManager manager(platform::KeyGrabber::makeX11());
    ASSERT_TRUE(manager.registerHotkey(Action::newRecording));
    ASSERT_TRUE(manager.registerHotkey(Action::screenshot));
    QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
    const struct {
        const char *keys;
        const char *action;
    } presses[] = {
        { "super+shift+6", "newRecording" },
        { "super+alt+shift+6", "newRecording" },
        { "ctrl+1", "screenshot" },
        { "ctrl+alt+1", "screenshot" },
    };
    // Waits for the first post, then settles before comparing the whole list. Comparing at once
    // would miss a second post that arrives late.
    for (const auto &p : presses) {
        SCOPED_TRACE(p.keys);
        // Otherwise the previous chord's post would satisfy the wait at once.
        posted.clear();
        ASSERT_TRUE(xdotool({ QStringLiteral("key"), QString::fromLatin1(p.keys) }));
        ASSERT_TRUE(test::waitUntil([&] { return !actionsPosted(posted).isEmpty(); }));
        settle();
        EXPECT_EQ(actionsPosted(posted), QStringList { QString::fromLatin1(p.action) });
    }

    // With Num Lock on.
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Num_Lock") }));
    posted.clear();
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+1") }));
    // An expectation rather than an assertion, so a miss here still reaches the line that switches
    // Num Lock back. That state belongs to the X server and would carry over into later key
    // presses.
    EXPECT_TRUE(test::waitUntil([&] { return actionsPosted(posted) == QStringList { QStringLiteral("screenshot") }; }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Num_Lock") }));

    // Held for a second: one press.
    posted.clear();
    // Pressed without a release, so both Ctrl and 1 stay down through the loop.
    ASSERT_TRUE(xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl+1") }));
    // Ten rounds of 100 ms make up the second.
    for (int i = 0; i < 10; ++i) {
        // What the server's auto-repeat would send for a held key.
        xdotool({ QStringLiteral("keydown"), QStringLiteral("1") });
        test::waitUntil([] { return false; }, 100);
    }
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("1") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("ctrl") }));
    settle();
    // Eleven key-down requests for the 1 key, one from the chord and ten from the loop, still
    // count as a single press.
    EXPECT_EQ(actionsPosted(posted), QStringList { QStringLiteral("screenshot") });

    // Turned off: the chord reaches nobody here.
    manager.unregisterHotkey(Action::screenshot);
    posted.clear();
    // This asserts that xdotool ran, not that anything received the chord.
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+1") }));
    settle();
    EXPECT_TRUE(actionsPosted(posted).isEmpty());
}

TEST(IntegrationGlobalHotkeys, AChordHeldByAnotherClient)
{
    namespace mod = platform::KeyModifier;
    constexpr quint32 kOne = 0x31;
    // Takes the same four lock variants the manager needs for a mask. An assertion inside a lambda
    // leaves just the lambda, so a failed grab is reported while the test carries on.
    const auto holdAllVariants = [](platform::KeyGrabber &other, quint16 mask) {
        for (quint16 lockBits : { 0, int(mod::lock), int(mod::numLock), int(mod::lock | mod::numLock) })
            ASSERT_TRUE(other.grab(kOne, quint16(mask | lockBits)));
    };
    {
        // It has to be a separate connection: the X server refuses a key grab when another client
        // holds it, but lets one client repeat its own. It is declared before the manager, so its
        // grabs are in place throughout.
        auto other = platform::KeyGrabber::makeSeparateX11Client();
        ASSERT_TRUE(other->available());
        holdAllVariants(*other, mod::control);
        holdAllVariants(*other, quint16(mod::control | mod::alt));
        GlobalHotkeyManager manager(platform::KeyGrabber::makeX11());
        // With both the plain mask and the Alt twin taken, nothing is left to bind.
        EXPECT_FALSE(manager.registerHotkey(Action::screenshot));
    }
    {
        // Ctrl+1 alone held elsewhere: the Alt twin is still ours.
        auto other = platform::KeyGrabber::makeSeparateX11Client();
        holdAllVariants(*other, mod::control);
        GlobalHotkeyManager manager(platform::KeyGrabber::makeX11());
        EXPECT_TRUE(manager.registerHotkey(Action::screenshot));
        // The manager reports the mask it really holds, not the one it was asked for.
        EXPECT_EQ(manager.registeredMasks(Action::screenshot), (QList<quint16> { quint16(mod::control | mod::alt) }));
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
        // Shows that the remaining twin is a working grab and not just an entry in the list.
        ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+1") }));
        EXPECT_TRUE(
            test::waitUntil([&] { return actionsPosted(posted) == QStringList { QStringLiteral("screenshot") }; }));
    }
}
