/*
 * Pins the texts shown for a take: its length, its age and its title. Tables pair an input with
 * the exact expected text, with the edges on both sides of a change of unit. Age and title depend
 * on the default locale and the time zone, so those cases first hold an object that fixes both and
 * puts them back when it leaves scope.
 */
#include "library/RecordingTexts.h"

#include "LibraryTestSupport.h"

#include <gtest/gtest.h>
#include <QLocale>

#include <ctime>

namespace ombrix::library::test {

namespace {

// Process-wide state is changed here, so an instance must outlive every text the test computes.
class EnglishUtcLocale {
public:
    EnglishUtcLocale()
        : m_locale(QLocale())
        , m_zone(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        tzset();
    }
    ~EnglishUtcLocale()
    {
        QLocale::setDefault(m_locale);
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        // The C library keeps its own copy of the zone, so a changed TZ needs tzset to take effect
        // at once.
        tzset();
    }

private:
    QLocale m_locale;
    QByteArray m_zone;
    bool m_hadZone;
};

RecordingMeta lasting(qint64 durationMs)
{
    RecordingMeta meta = take(utc(2026, 3, 14, 9, 30, 0));
    meta.durationMs = durationMs;
    return meta;
}

} // namespace

// Milliseconds are cut, not rounded, and anything below one second reads as 1s. 61500 ms is 61 s,
// so 1m 1s; 3725000 ms is 3725 s = 62 * 60 + 5, as minutes do not roll over into hours. The two
// limits guard against overflow.
TEST(RecordingTextsTest, DurationText)
{
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {
        { 0, "1s" },
        { -5, "1s" },
        { 999, "1s" },
        { 7000, "7s" },
        { 59999, "59s" },
        { 60000, "1m 0s" },
        { 61500, "1m 1s" },
        { 125000, "2m 5s" },
        { 3725000, "62m 5s" },
        { std::numeric_limits<qint64>::min(), "1s" },
        { std::numeric_limits<qint64>::max(), "153722867280912m 55s" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordingDurationText(lasting(c.ms)), QString::fromUtf8(c.text)) << c.ms;
}

// Below 86,400 s the elapsed time decides, above that the calendar day. 83,000 s ago is 12:56 on
// March 13 yet reads 23h; midnight of March 13 is 36 hours back and still Yesterday, one minute
// earlier is Mar 12.
TEST(RecordingTextsTest, AgeTextOnAFixedClock)
{
    const EnglishUtcLocale english;
    const QDateTime now = utc(2026, 3, 14, 12, 0, 0);
    const struct {
        QDateTime created;
        const char *text;
    } cases[] = {
        { now.addSecs(300), "now" }, // ahead of now
        { now.addSecs(-59), "now" },
        { now.addSecs(-60), "1m" },
        { now.addSecs(-300), "5m" },
        { now.addSecs(-3599), "59m" },
        { now.addSecs(-3600), "1h" },
        { now.addSecs(-83000), "23h" },
        { now.addSecs(-86400), "Yesterday" },
        { utc(2026, 3, 13, 0, 0, 0), "Yesterday" },
        { utc(2026, 3, 12, 23, 59, 0), "Mar 12" },
        { utc(2024, 11, 2, 8, 0, 0), "Nov 2" }, // an earlier year: no year
        { QDateTime(), "now" },
    };
    for (const auto &c : cases) {
        RecordingMeta meta = take(c.created);
        EXPECT_EQ(relativeDateText(meta, now), QString::fromUtf8(c.text)) << c.created.toString().toStdString();
    }
    // Past midnight, a take of 86,400 s ago is two calendar days back.
    const QDateTime earlyMorning = utc(2026, 3, 14, 0, 30, 0);
    // 00:30 less 86,400 s is 00:30 on March 13; another 3,600 s reach 23:30 on March 12, so 25
    // hours are enough to leave Yesterday.
    EXPECT_EQ(relativeDateText(take(earlyMorning.addSecs(-86400)), earlyMorning), QStringLiteral("Yesterday"));
    EXPECT_EQ(relativeDateText(take(earlyMorning.addSecs(-86400 - 3600)), earlyMorning), QStringLiteral("Mar 12"));
}

TEST(RecordingTextsTest, DisplayTitle)
{
    const EnglishUtcLocale english;
    const QDateTime created = utc(2026, 3, 14, 9, 30, 0);
    const QString date = abbreviatedDateTimeText(created);
    EXPECT_TRUE(date.startsWith(QStringLiteral("Mar 14, 2026, 9:30"))) << date.toStdString();
    EXPECT_EQ(recordingDisplayTitle(take(created)), date);
    // An empty title falls back to the date like a missing one, but a title of blanks is kept as
    // it stands.
    EXPECT_EQ(recordingDisplayTitle(take(created, QString())), date);
    EXPECT_EQ(recordingDisplayTitle(take(created, QStringLiteral("   "))), QStringLiteral("   "));
    EXPECT_EQ(recordingDisplayTitle(take(created, QStringLiteral("Demo"))), QStringLiteral("Demo"));
    // The texts read the default locale at each call; the guard above restores it afterwards.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(abbreviatedDateTimeText(created).startsWith(QStringLiteral("14. März 2026")))
        << abbreviatedDateTimeText(created).toStdString();
    EXPECT_EQ(relativeDateText(take(utc(2024, 11, 2, 8, 0, 0)), created), QStringLiteral("2. Nov."));
}

} // namespace ombrix::library::test
