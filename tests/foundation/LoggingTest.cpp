/*
 * Checks how a category and a message become one line, and that a LogCapture sees what real Qt
 * logging calls write while it exists.
 */
#include "foundation/Logging.h"

#include <gtest/gtest.h>

OMBRIX_LOG_AREA(lcTestExport, "Ombrix.Export")

using namespace ombrix::logging;

TEST(Logging, LinesCarryTheAreaInBrackets)
{
    const struct {
        const char *category;
        QString message;
        QString expected;
    } cases[] = {
        { "Ombrix.Export", QStringLiteral("hardware encode failed (x); retrying on software encoder"),
            QStringLiteral("[Ombrix.Export] hardware encode failed (x); retrying on software encoder") },
        { "Ombrix.Auth", QStringLiteral("explicit sign-out from Settings"),
            QStringLiteral("[Ombrix.Auth] explicit sign-out from Settings") },
        { "default", QStringLiteral("plain"), QStringLiteral("plain") },
        { nullptr, QStringLiteral("plain"), QStringLiteral("plain") },
    };
    // Qt's "default" category and a null one name no area, so their lines get no bracket.
    for (const auto &c : cases)
        EXPECT_EQ(formatLine(c.category, c.message), c.expected);
}

TEST(Logging, CaptureSeesCategorisedLinesAndStopsWhenGone)
{
    auto outer = std::make_unique<LogCapture>();
    {
        LogCapture inner;
        qCInfo(lcTestExport).noquote() << "exported" << 3 << "frames";
        EXPECT_EQ(inner.lines(), QStringList { QStringLiteral("[Ombrix.Export] exported 3 frames") });
    }
    qCWarning(lcTestExport).noquote() << "after";
    // The outer capture has both lines: the inner one did not take the first away from it, and its
    // end did not stop the second.
    EXPECT_EQ(outer->lines().size(), 2);
    EXPECT_TRUE(outer->contains(QStringLiteral("[Ombrix.Export] after")));
    outer->clear();
    EXPECT_TRUE(outer->lines().isEmpty());
}

TEST(Logging, DebugLinesOfAnAreaAreOffByDefault)
{
    LogCapture capture;
    // Nothing switches debug output on for the area, so the line must not arrive.
    qCDebug(lcTestExport) << "noise";
    EXPECT_TRUE(capture.lines().isEmpty());
}
