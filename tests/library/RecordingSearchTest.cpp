#include "library/RecordingSearch.h"

#include "LibraryTestSupport.h"

#include <gtest/gtest.h>
#include <QLocale>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace ombrix::library::test {

namespace {

// The English locale and UTC, whatever the machine runs with.
class EnglishUtc {
public:
    EnglishUtc()
        : m_locale(QLocale())
        , m_zone(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setZone("UTC");
    }
    ~EnglishUtc()
    {
        QLocale::setDefault(m_locale);
        if (m_hadZone)
            setZone(m_zone);
        else {
            qunsetenv("TZ");
            tzset();
        }
    }
    static void setZone(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private:
    QLocale m_locale;
    QByteArray m_zone;
    bool m_hadZone;
};

RecordingMeta searchable(const char *id, const QDateTime &createdAt, std::optional<QString> title,
    std::optional<QString> remote = std::nullopt)
{
    RecordingMeta meta = take(createdAt, std::move(title));
    meta.id = QUuid::fromString(QLatin1String(id));
    meta.remoteVideoID = std::move(remote);
    return meta;
}

// Three takes in library order: a titled one made in March, an untitled one with a
// hosted video made in July, one whose title is the empty text, made in December.
QList<RecordingMeta> library()
{
    return {
        searchable("3f2a9c1e-7b44-4d1a-9e0f-5c6d7e8f9a0b", utc(2026, 3, 14, 9, 30, 0),
            QStringLiteral("Onboarding Walkthrough")),
        searchable("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", utc(2026, 7, 2, 17, 5, 0), std::nullopt,
            QStringLiteral("VID-77aa-19bb")),
        searchable("00112233-4455-4677-8899-aabbccddeeff", utc(2026, 12, 1, 8, 0, 0), QString()),
    };
}

} // namespace

TEST(RecordingSearchTest, FilterTable)
{
    const EnglishUtc english;
    EXPECT_TRUE(abbreviatedDateTimeText(utc(2026, 3, 14, 9, 30, 0)).startsWith(QStringLiteral("Mar 14, 2026, 9:30")))
        << abbreviatedDateTimeText(utc(2026, 3, 14, 9, 30, 0)).toStdString();

    // ids() lists the upper-case form.
    const QString first = QStringLiteral("3F2A9C1E-7B44-4D1A-9E0F-5C6D7E8F9A0B");
    const QString second = QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");
    const QString third = QStringLiteral("00112233-4455-4677-8899-AABBCCDDEEFF");
    const QStringList all { first, second, third };
    struct Case {
        const char *query;
        QStringList expected;
    };
    const Case cases[] = {
        { "", all }, { "  \t\n ", all },
        { "onboarding walkthrough", { first } }, // an inner blank is part of the needle
        { "onboarding  walkthrough", {} }, { "walkthrough onboarding", {} }, { "ONBOARDING", { first } },
        { "  Walk  ", { first } }, { "c1e-7b4", { first } }, // across a dash, typed with it
        { "c1e7b4", { first } }, // and without it
        { "C1E7B4", { first } }, { "c1-e7b4", { first } }, // a dash elsewhere: only the compact test finds it
        { "77aa-19", { second } }, // the hosted id likewise
        { "77aa19", { second } }, { "vid77AA", { second } }, { "-", all }, // every id holds a dash
        { "mar", { first } }, // the month abbreviation
        { "jul 2", { second } }, { "dec 1, 2026", { third } }, { "2026", all }, { "é", {} }, // no folding of accents
    };
    RecordingSearchIndex index;
    index.setRecordings(library());
    for (const Case &c : cases) {
        const QString query = QString::fromUtf8(c.query);
        EXPECT_EQ(ids(filteredRecordings(library(), query)), c.expected) << c.query;
        EXPECT_EQ(ids(index.filter(query)), c.expected) << "index: " << c.query;
    }
}

TEST(RecordingSearchTest, AnEmptyTitleNeverMatchesAndOrderIsKept)
{
    const EnglishUtc english;
    // The empty title would contain any query: only the other fields may answer.
    const RecordingMeta untitled = library()[2];
    EXPECT_FALSE(recordingMatchesSearch(untitled, RecordingSearchQuery::from(QStringLiteral("zzz"))));
    EXPECT_TRUE(recordingMatchesSearch(untitled, RecordingSearchQuery::from(QStringLiteral("ccddee"))));

    QList<RecordingMeta> reversed = library();
    std::reverse(reversed.begin(), reversed.end());
    RecordingSearchIndex index;
    index.setRecordings(reversed);
    EXPECT_EQ(ids(index.filter(QStringLiteral("2026"))), ids(reversed));
    EXPECT_EQ(index.matchingIndexes(QStringLiteral("a")), (QList<qsizetype> { 0, 1, 2 }));
}

TEST(RecordingSearchTest, SpelledDatesFollowTheTimeZoneAndLocale)
{
    const EnglishUtc english;
    RecordingSearchIndex index;
    index.setRecordings(library());
    // 17:05 UTC on July 2 is already July 3 in Tokyo.
    EXPECT_EQ(ids(index.filter(QStringLiteral("jul 2"))).size(), 1);
    EnglishUtc::setZone("Asia/Tokyo");
    EXPECT_TRUE(index.filter(QStringLiteral("jul 2")).isEmpty());
    EXPECT_EQ(ids(index.filter(QStringLiteral("jul 3"))).size(), 1);
    EnglishUtc::setZone("UTC");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ids(index.filter(QStringLiteral("14. mär"))).size(), 1);
    EXPECT_TRUE(index.filter(QStringLiteral("mar 14")).isEmpty());
}

TEST(RecordingSearchTest, ANewListFindsChangedTakesByTheirNewTexts)
{
    const EnglishUtc english;
    RecordingSearchIndex index;
    QList<RecordingMeta> list = library();
    index.setRecordings(list);
    EXPECT_EQ(ids(index.filter(QStringLiteral("onboarding"))).size(), 1);
    // Renamed, given a hosted video, a take removed and a new one in front.
    list[0].sourceTitle = QStringLiteral("Checkout tour");
    list[2].remoteVideoID = QStringLiteral("vid-9f");
    list.removeAt(1);
    list.prepend(searchable(
        "99999999-4455-4677-8899-aabbccddeeff", utc(2026, 12, 24, 8, 0, 0), QStringLiteral("Onboarding again")));
    index.setRecordings(list);
    EXPECT_EQ(ids(index.filter(QStringLiteral("onboarding"))), QStringList { ids(list).first() });
    EXPECT_EQ(ids(index.filter(QStringLiteral("checkout"))), QStringList { ids(list)[1] });
    EXPECT_EQ(ids(index.filter(QStringLiteral("vid9f"))), QStringList { ids(list)[2] });
    EXPECT_TRUE(index.filter(QStringLiteral("77aa")).isEmpty());
    EXPECT_EQ(ids(index.filter(QStringLiteral("dec 24"))), QStringList { ids(list).first() });
    for (const char *query : { "on", "a", "2026", "dec 1", "3f2a" })
        EXPECT_EQ(ids(index.filter(QString::fromUtf8(query))), ids(filteredRecordings(list, QString::fromUtf8(query))))
            << query;
}

} // namespace ombrix::library::test
