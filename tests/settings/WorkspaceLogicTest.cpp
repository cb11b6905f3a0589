// The workspace section's pure rules: which rows a state shows, invitations and tokens,
// the team library's filter, order, folders and texts, and where the session may go.
#include "settings/workspace/CreatorInvites.h"
#include "settings/workspace/TeamLibraryBrowsing.h"
#include "settings/workspace/WorkspaceSection.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings::workspace;
using api::KovaInvitation;
using api::KovaTeam;
using api::KovaTeamLibraryItem;
using Body = WorkspaceLayout::Body;

namespace {

// The id also makes the name, so team "m" is called "Team m", which the expected captions and
// names below rely on. Passing `std::nullopt` for `role` or `personal` builds a team for which the
// reply left that value out.
KovaTeam team(const QString &id, std::optional<QString> role, std::optional<bool> personal = false)
{
    KovaTeam t;
    t.id = id;
    t.name = QStringLiteral("Team ") + id;
    t.role = std::move(role);
    t.isPersonal = personal;
    return t;
}

// Title, owner, folder and counts stay unset, so a test sets just what it is about. The share
// token derives from the id ("c" gives "tok-c"), which lets a search by token be checked without
// further setup.
KovaTeamLibraryItem item(const QString &id, std::optional<QString> sharedAt = std::nullopt)
{
    KovaTeamLibraryItem i;
    i.videoId = id;
    i.sharedAt = std::move(sharedAt);
    i.shareToken = QStringLiteral("tok-") + id;
    return i;
}

// Reduces a result to its ids in the order given, so one comparison checks both which items passed
// and how they were sorted.
QStringList ids(const QList<KovaTeamLibraryItem> &items)
{
    QStringList out;
    for (const KovaTeamLibraryItem &i : items)
        out.append(i.videoId);
    return out;
}

} // namespace

TEST(WorkspaceSectionRules, EachStateShowsItsRows)
{
    const KovaTeam personal = team(QStringLiteral("p"), QStringLiteral("owner"), true);
    const KovaTeam owner = team(QStringLiteral("o"), QStringLiteral("owner"));
    const KovaTeam admin = team(QStringLiteral("a"), QStringLiteral("admin"));
    const KovaTeam member = team(QStringLiteral("m"), QStringLiteral("member"));
    // With neither a role nor a personal flag this still has to count as a team: an unknown flag
    // must not turn it into the personal workspace, and an unknown role gives the plainest rights,
    // shown as "Creator".
    const KovaTeam roleless = team(QStringLiteral("n"), std::nullopt, std::nullopt);
    // Roles are compared by exact case. "Owner" is not "owner", so this team gets the member's
    // caption and no sharing rows.
    const KovaTeam capital = team(QStringLiteral("c"), QStringLiteral("Owner"));
    // The first three values after the name are the input, the rest is the expected layout.
    // `currentName` is set when there is a current team and no switcher to show it: "owner" has
    // two teams, so a switcher and no name, while "admin" has one team, so the name "Team a" and
    // no switcher. The signed-out row keeps its badge although body, library and switcher are all
    // off.
    const struct {
        const char *name;
        bool signedIn;
        QList<KovaTeam> teams;
        std::optional<KovaTeam> current;
        std::optional<QString> badge;
        Body body;
        QString caption;
        bool library;
        bool switcher;
        std::optional<QString> currentName;
    } cases[] = {
        { "signed out", false, { owner }, owner, QStringLiteral("Owner"), Body::none, {}, false, false, {} },
        { "personal", true, { personal }, personal, QStringLiteral("Personal"), Body::personalCaption,
            QStringLiteral("Private recording storage for this account."), false, false,
            QStringLiteral("Personal workspace") },
        { "owner", true, { personal, owner }, owner, QStringLiteral("Owner"), Body::sharing, {}, true, true, {} },
        { "admin", true, { admin }, admin, QStringLiteral("Admin"), Body::sharing, {}, true, false,
            QStringLiteral("Team a") },
        { "member", true, { member }, member, QStringLiteral("Creator"), Body::teamCaption,
            QStringLiteral("Team m workspace"), true, false, QStringLiteral("Team m") },
        { "no role", true, { roleless }, roleless, QStringLiteral("Creator"), Body::teamCaption,
            QStringLiteral("Team n workspace"), true, false, QStringLiteral("Team n") },
        { "Owner in capitals", true, { capital }, capital, QStringLiteral("Creator"), Body::teamCaption,
            QStringLiteral("Team c workspace"), true, false, QStringLiteral("Team c") },
        { "no matching team", true, { owner, member }, std::nullopt, std::nullopt, Body::none, {}, true, true, {} },
        { "no teams", true, {}, std::nullopt, std::nullopt, Body::none, {}, true, false, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The right to manage is worked out here and handed in. It is true for the personal team
        // too, whose role is "owner", so that row also proves that the personal caption wins over
        // the sharing rows.
        const bool canManage
            = c.current && (c.current->role == QStringLiteral("owner") || c.current->role == QStringLiteral("admin"));
        const WorkspaceLayout layout = workspaceLayout(c.signedIn, c.teams, c.current, canManage);
        EXPECT_EQ(layout.badge, c.badge);
        EXPECT_EQ(layout.body, c.body);
        EXPECT_EQ(layout.caption, c.caption);
        EXPECT_EQ(layout.showsLibrary, c.library);
        EXPECT_EQ(layout.showsSwitcher, c.switcher);
        EXPECT_EQ(layout.currentName, c.currentName);
        // The current row depends on the list of teams, not on a current one being found: "no
        // matching team" has two teams and no current, and still shows the row. "no teams" does
        // not.
        EXPECT_EQ(layout.showsCurrentRow, c.signedIn && !c.teams.isEmpty());
        EXPECT_EQ(layout.showsTokenRow, c.signedIn);
    }

    // A badge needs something to count. Both missing usage and zero pending invitations give no
    // badge at all, rather than "0 pending".
    EXPECT_EQ(pendingInvitesBadge(std::nullopt), std::nullopt);
    EXPECT_EQ(pendingInvitesBadge(api::KovaTeamUsage { QStringLiteral("o"), 2, 0 }), std::nullopt);
    EXPECT_EQ(pendingInvitesBadge(api::KovaTeamUsage { QStringLiteral("o"), 2, 3 }), QStringLiteral("3 pending"));
    // Unlike the badge, the plain texts are written for zero as well, so their rows never go
    // blank.
    EXPECT_EQ(creatorsText({ QStringLiteral("o"), 2, 0 }), QStringLiteral("Creators: 2"));
    EXPECT_EQ(pendingInvitesText({ QStringLiteral("o"), 2, 0 }), QStringLiteral("Pending invites: 0"));
}

TEST(CreatorInviteRules, AddressesTokensAndTheListedInvitations)
{
    // Whitespace goes from both ends, line breaks included, and letters become lower case. Input
    // of nothing but whitespace gives an empty address.
    EXPECT_EQ(normalizedInviteEmail(QStringLiteral(" Ann@X.io\n")), QStringLiteral("ann@x.io"));
    EXPECT_EQ(normalizedInviteEmail(QStringLiteral(" \n\t")), QString());

    // Pasted text may be a bare token or a whole link. In a link the `token` value is
    // percent-decoded ("tok%2B1" gives "tok+1") and the first of two wins ("t-9", not "second").
    // When a link has no token or an empty one, the trimmed input comes back unchanged instead of
    // an empty text.
    const struct {
        QString text;
        QString token;
    } tokens[] = {
        { QStringLiteral("  abc123 \n"), QStringLiteral("abc123") },
        { QStringLiteral("ombrix://invite?token=tok%2B1&email=a%40b.c"), QStringLiteral("tok+1") },
        { QStringLiteral("https://app.example/join?email=a@b.c&token=t-9&token=second"), QStringLiteral("t-9") },
        { QStringLiteral(" ombrix://invite?token=&email=a@b.c "),
            QStringLiteral("ombrix://invite?token=&email=a@b.c") },
        { QStringLiteral("ombrix://invite?email=a@b.c"), QStringLiteral("ombrix://invite?email=a@b.c") },
        { QStringLiteral("   "), QString() },
    };
    for (const auto &t : tokens)
        EXPECT_EQ(invitationTokenFromInput(t.text), t.token) << t.text.toStdString();

    QList<KovaInvitation> five;
    // The mix shows that listing ignores the status while the mark does not. The first three are
    // listed whatever their status; the fifth is "sent" and is still cut off.
    const std::optional<QString> statuses[] = { QStringLiteral("sent"), QStringLiteral("Sent"), std::nullopt,
        QStringLiteral("failed"), QStringLiteral("sent") };
    for (int i = 0; i < 5; ++i) {
        KovaInvitation invitation;
        invitation.id = QString::number(i);
        invitation.emailDeliveryStatus = statuses[i];
        five.append(invitation);
    }
    const QList<KovaInvitation> listed = listedInvitations(five);
    // Has to stop the test when it fails, because `at(2)` below is out of range in a shorter list.
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed.at(2).id, QStringLiteral("2"));
    // The mark needs exactly "sent": "Sent" with a capital and a missing status both go without.
    EXPECT_TRUE(showsDeliveredMark(listed.at(0)));
    EXPECT_FALSE(showsDeliveredMark(listed.at(1)));
    EXPECT_FALSE(showsDeliveredMark(listed.at(2)));
}

TEST(CreatorInviteRules, TheMailDraftKeepsItsTextsAndAddsNoHeader)
{
    KovaInvitation invitation;
    // The "?" in this address would end the address part of a mailto link and turn the rest into a
    // bcc field, unless it is written as %3F.
    invitation.email = QStringLiteral("a@b.c?bcc=d@e.f");
    invitation.token = QStringLiteral("tok");
    invitation.inviteURLString = QStringLiteral("https://app.example/invite?token=tok");

    // Each sign in this team name means something in a URL: "&" would start another field, "="
    // would part a name from its value, "#" would start the fragment, and some readers take "+"
    // for a space. All four must be percent-encoded in the subject.
    const std::optional<QUrl> draft = inviteDraftURL(invitation, QStringLiteral("R&D = #1 + you"));
    ASSERT_TRUE(draft);
    const QString encoded = draft->toString(QUrl::FullyEncoded);
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("mailto:a@b.c%3Fbcc=d@e.f?subject="))) << encoded.toStdString();
    EXPECT_TRUE(encoded.contains(QStringLiteral("Join%20R%26D%20%3D%20%231%20%2B%20you")));
    EXPECT_TRUE(encoded.contains(QStringLiteral("%0A%0Ahttps")));
    // As a mail program reads it: the one address, then exactly two fields.
    const QUrl parsed(encoded, QUrl::StrictMode);
    // Decoding the path gives back the whole odd address, which shows that none of it leaked into
    // the query.
    EXPECT_EQ(parsed.path(QUrl::FullyDecoded), invitation.email);
    const QList<std::pair<QString, QString>> items = QUrlQuery(parsed).queryItems(QUrl::FullyDecoded);
    // The count is the real check against extra fields; a bcc that slipped through would make it
    // three. It also guards the two `at` calls below.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0), std::make_pair(QStringLiteral("subject"), QStringLiteral("Join R&D = #1 + you")));
    EXPECT_EQ(items.at(1),
        std::make_pair(QStringLiteral("body"),
            QStringLiteral("Use this link to join R&D = #1 + you in Ombrix:\n\nhttps://app.example/invite?token=tok")));

    // Without a team name the words "our Ombrix team" take its place in the subject and the body
    // alike.
    invitation.email = QStringLiteral("ann@x.io");
    const std::optional<QUrl> teamless = inviteDraftURL(invitation, std::nullopt);
    ASSERT_TRUE(teamless);
    const QList<std::pair<QString, QString>> plain = QUrlQuery(*teamless).queryItems(QUrl::FullyDecoded);
    EXPECT_EQ(plain.at(0).second, QStringLiteral("Join our Ombrix team"));
    EXPECT_TRUE(plain.at(1).second.startsWith(QStringLiteral("Use this link to join our Ombrix team in Ombrix:\n\n")));
}

TEST(TeamLibraryRules, FilterFolderAndSearch)
{
    KovaTeamLibraryItem a = item(QStringLiteral("a"));
    a.title = QStringLiteral("Onboarding Tour");
    a.ownerName = QStringLiteral("Grace Hopper");
    // The blanks matter. The folder filter compares the raw name, so " Design " finds only "a" and
    // "Design" finds only "b".
    a.folderName = QStringLiteral(" Design ");
    KovaTeamLibraryItem b = item(QStringLiteral("b"));
    b.title = QStringLiteral("Billing");
    b.ownerEmail = QStringLiteral("ada@example.com");
    b.folderName = QStringLiteral("Design");
    KovaTeamLibraryItem c = item(QStringLiteral("c"));
    c.folderName = QStringLiteral("alpha");
    KovaTeamLibraryItem d = item(QStringLiteral("d")); // no folder
    const QList<KovaTeamLibraryItem> items { a, b, c, d };
    // The search text is trimmed and compared without case, and a blank one lets everything
    // through. It is looked for in one text made of an item's values: "tour grace" matches the end
    // of the title and the start of the owner's name in "a", and "design" finds the folder names
    // of both "a" and "b".
    const struct {
        QString search;
        QString folder;
        QStringList shown;
    } cases[] = {
        { QString(), QStringLiteral("all"), { "a", "b", "c", "d" } },
        { QStringLiteral("   "), QStringLiteral("Design"), { "b" } }, // "d", without a folder, never passes
        { QStringLiteral("TOUR"), QStringLiteral("all"), { "a" } },
        { QStringLiteral("tour grace"), QStringLiteral("all"), { "a" } }, // across the joining space
        { QStringLiteral("tok-c"), QStringLiteral("all"), { "c" } },
        { QStringLiteral("ADA@"), QStringLiteral("all"), { "b" } },
        { QString(), QStringLiteral(" Design "), { "a" } },
        { QString(), QStringLiteral("gone"), {} },
        { QStringLiteral("design"), QStringLiteral("all"), { "a", "b" } },
    };
    // No item has a shared date here, so "recent" sees nothing but ties and the expected lists
    // stand in id order.
    for (const auto &c2 : cases) {
        SCOPED_TRACE(c2.search.toStdString() + " / " + c2.folder.toStdString());
        EXPECT_EQ(ids(filteredTeamLibraryItems(items, c2.search, c2.folder, QStringLiteral("recent"))), c2.shown);
    }
    // The padded and the plain "Design" give one entry, and an item without a folder gives none.
    // Sorting ignores case: by character code "Design" would come before "alpha".
    EXPECT_EQ(teamLibraryFolderNames(items), (QStringList { "alpha", "Design" }));
}

TEST(TeamLibraryRules, OrdersCompareInstantsWhateverTheirForm)
{
    KovaTeamLibraryItem z = item(QStringLiteral("30Z"), QStringLiteral("2026-03-01T10:00:30Z"));
    KovaTeamLibraryItem half = item(QStringLiteral("30.5Z"), QStringLiteral("2026-03-01T10:00:30.5Z"));
    KovaTeamLibraryItem offset = item(QStringLiteral("+02"), QStringLiteral("2026-03-01T11:00:31+02:00")); // 09:00:31Z
    KovaTeamLibraryItem bare = item(QStringLiteral("bare"), QStringLiteral("2026-12-31")); // midnight UTC
    KovaTeamLibraryItem none = item(QStringLiteral("none"));
    KovaTeamLibraryItem text = item(QStringLiteral("text"), QStringLiteral("yesterday"));
    // "30Z", "30.5Z" and "none" tie at two comments on purpose, and "bare" and "text" have no
    // count, so the comment order has to fall back on a second rule.
    z.commentsCount = 2;
    half.commentsCount = 2;
    offset.commentsCount = 5;
    none.commentsCount = 2;
    z.uniqueViewers = 1;
    offset.uniqueViewers = 9;
    half.repliesCount = 4;
    // Given in none of the expected orders, so a filter that left the items as they came would
    // fail.
    const QList<KovaTeamLibraryItem> items { bare, z, none, offset, text, half };
    // As text "…:30Z" would follow "…:30.5Z" and the offset one would lead.
    EXPECT_EQ(ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("recent"))),
        (QStringList { "bare", "30.5Z", "30Z", "+02", "text", "none" }));
    // An unknown order name falls back to "recent" instead of leaving the list unsorted.
    EXPECT_EQ(ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("anything"))),
        ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("recent"))));
    // The highest count leads, ties follow the "recent" order, and a missing count ranks last. So
    // "+02" with 5 comes first, the three items with 2 follow from newest to undated, and "bare"
    // and "text" close the list.
    EXPECT_EQ(ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("comments"))),
        (QStringList { "+02", "30.5Z", "30Z", "none", "bare", "text" }));
    // The same tie rule with other counts: 9, then 1, then the four items without viewers in their
    // "recent" order.
    EXPECT_EQ(ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("views"))),
        (QStringList { "+02", "30Z", "bare", "30.5Z", "text", "none" }));
    EXPECT_EQ(ids(filteredTeamLibraryItems(items, {}, QStringLiteral("all"), QStringLiteral("replies"))).first(),
        QStringLiteral("30.5Z"));
}

TEST(TeamLibraryRules, CardTexts)
{
    // Seconds are rounded before they are split, so 59.5 becomes 60 and reads "1m 0s", never
    // "60s". From an hour on the seconds are dropped: 7384 is 2 h, 3 min and 4 s and reads "2h
    // 3m". Negative and NaN count as zero. Huge values are capped: 2500000000000000 h is 9e18
    // seconds, which still fits in a signed 64-bit integer.
    const struct {
        double seconds;
        const char *text;
    } durations[] = { { 0, "0s" }, { -5, "0s" }, { 0.2, "0s" }, { 59.4, "59s" }, { 59.5, "1m 0s" }, { 185, "3m 5s" },
        { 3599, "59m 59s" }, { 3600, "1h 0m" }, { 7384, "2h 3m" }, { std::nan(""), "0s" },
        { 1e300, "2500000000000000h 0m" } };
    for (const auto &d : durations)
        EXPECT_EQ(compactDurationText(d.seconds), QString::fromLatin1(d.text)) << d.seconds;

    // Language and time zone are passed in, so the expected texts do not depend on the machine
    // that runs the test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc = QTimeZone::utc();
    // Only a full timestamp with an offset is formatted, after conversion to the given zone (07:06
    // at +02:00 reads 5:06 AM). Other text is shown as it came, including a bare date, although
    // sorting reads that as midnight UTC. February 30 also stays text rather than rolling over
    // into March.
    const struct {
        std::optional<QString> sharedAt;
        const char *text;
    } dates[] = {
        { std::nullopt, "Shared date unavailable" },
        { QString(), "Shared date unavailable" },
        { QStringLiteral("2026-03-04T05:06:07Z"), "Shared 3/4/26 5:06 AM" },
        { QStringLiteral("2026-03-04T05:06:07.123456Z"), "Shared 3/4/26 5:06 AM" },
        { QStringLiteral("2026-03-04T07:06:07+02:00"), "Shared 3/4/26 5:06 AM" },
        { QStringLiteral("2026-03-04"), "Shared 2026-03-04" },
        { QStringLiteral("2026-03-04T05:06:07"), "Shared 2026-03-04T05:06:07" },
        { QStringLiteral("2026-02-30T05:06:07Z"), "Shared 2026-02-30T05:06:07Z" },
        { QStringLiteral("last week"), "Shared last week" },
    };
    for (const auto &d : dates)
        EXPECT_EQ(sharedDateText(d.sharedAt, english, utc), QString::fromUtf8(d.text)) << d.text;

    KovaTeamLibraryItem i = item(QStringLiteral("x"));
    EXPECT_EQ(teamLibraryTitle(i), QStringLiteral("Untitled recording"));
    i.title = QString();
    EXPECT_EQ(teamLibraryTitle(i), QStringLiteral("Untitled recording"));
    // A title of blanks counts as a title and is kept, whereas a blank owner name below is skipped
    // in favour of the email. Author texts are also trimmed; titles are not.
    i.title = QStringLiteral("  ");
    EXPECT_EQ(teamLibraryTitle(i), QStringLiteral("  "));
    EXPECT_EQ(teamLibraryAuthorText(i), QStringLiteral("Unknown author"));
    i.ownerName = QStringLiteral("   ");
    i.ownerEmail = QStringLiteral(" ada@example.com ");
    EXPECT_EQ(teamLibraryAuthorText(i), QStringLiteral("ada@example.com"));
    i.ownerName = QStringLiteral(" Ada ");
    EXPECT_EQ(teamLibraryAuthorText(i), QStringLiteral("Ada"));

    // Twelve items fit without a note, and the text counts those beyond: 13 - 12 = 1 and 40 - 12 =
    // 28.
    EXPECT_EQ(moreItemsText(12), std::nullopt);
    EXPECT_EQ(moreItemsText(13), QStringLiteral("+1 more"));
    EXPECT_EQ(moreItemsText(40), QStringLiteral("+28 more"));
}

TEST(TeamLibraryRules, TheSessionGoesOnlyToTheHostedShareHost)
{
    const QUrl host(QStringLiteral("https://share.ombrix.example"));
    // Scheme, host and port must all match. Case in the host name does not count, and an explicit
    // 443 equals the https default. The host is compared as a whole, so a longer name that merely
    // begins with the share host is refused, as is a relative address without any host.
    const struct {
        const char *page;
        bool signedIn;
    } cases[] = {
        { "https://share.ombrix.example/s/tok", true },
        { "https://SHARE.ombrix.example:443/team-library/t1", true },
        { "https://share.ombrix.example:8443/s/tok", false },
        { "http://share.ombrix.example/s/tok", false },
        { "https://share.ombrix.example.evil.example/s/tok", false },
        { "https://other.example/s/tok", false },
        { "ftp://share.ombrix.example/s/tok", false },
        { "s/tok", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(maySignInPage(QUrl(QString::fromLatin1(c.page)), host), c.signedIn) << c.page;
    // A loopback test peer over plain http, and a plain-http share host that is not.
    EXPECT_TRUE(maySignInPage(
        QUrl(QStringLiteral("http://127.0.0.1:4567/s/t")), QUrl(QStringLiteral("http://127.0.0.1:4567"))));
    EXPECT_FALSE(
        maySignInPage(QUrl(QStringLiteral("http://share.example/s/t")), QUrl(QStringLiteral("http://share.example"))));

    // The old fragment is replaced, not extended, and the new one goes in already encoded. If
    // "%2B" were decoded on the way, the token would arrive with a bare "+".
    const QUrl signedIn = withSessionFragment(QUrl(QStringLiteral("https://share.ombrix.example/s/tok#old")),
        QStringLiteral("access_token=a%2Bb&token_type=bearer"));
    EXPECT_EQ(signedIn.toString(QUrl::FullyEncoded),
        QStringLiteral("https://share.ombrix.example/s/tok#access_token=a%2Bb&token_type=bearer"));
}

TEST(TeamLibraryRules, SharedDatesAreReadAsRfc3339Strictly)
{
    // Zero is a valid result (23:00 at -01:00 is the epoch itself), so failure needs another
    // marker, and no valid row lies at -1 ms. Lower-case "t" and "z" pass, and a fraction keeps
    // its milliseconds (.123456 gives 123). A missing offset, a space for the "T", hour 24, second
    // 60, a dot without digits and a leading blank are all refused.
    const struct {
        const char *text;
        qint64 msecs; // -1: not a timestamp
    } cases[] = {
        { "1970-01-01T00:00:01Z", 1000 },
        { "1970-01-01t00:00:01.25z", 1250 },
        { "1970-01-01T01:00:01.123456+01:00", 1123 },
        { "1969-12-31T23:00:00-01:00", 0 },
        { "1970-01-01", -1 },
        { "1970-01-01T00:00:01", -1 },
        { "1970-01-01 00:00:01Z", -1 },
        { "1970-01-01T24:00:00Z", -1 },
        { "1970-02-30T00:00:00Z", -1 },
        { "1970-01-01T00:00:60Z", -1 },
        { "1970-01-01T00:00:00+24:00", -1 },
        { "1970-01-01T00:00:00.Z", -1 },
        { " 1970-01-01T00:00:01Z", -1 },
    };
    for (const auto &c : cases) {
        const std::optional<QDateTime> parsed = parseInternetDateTime(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed ? parsed->toMSecsSinceEpoch() : -1, c.msecs) << c.text;
    }
}
