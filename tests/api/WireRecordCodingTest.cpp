// The team and edit records as the service writes them: what it encodes, the client
// decodes to the same value, and an absent optional value is left out, never null.
#include "api/TeamRecords.h"
#include "api/VideoEditsOut.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::api;

namespace {

// Encodes the record, checks its keys and that no top-level value is null, then decodes it and
// compares. The key list must be in sorted order, because a JSON object in Qt returns its keys
// that way. The final comparison uses the record's own equality, so a field that equality skips
// needs a check of its own.
template <typename T> void roundTrips(const T &record, const QStringList &keys)
{
    // A record that did not encode to an object becomes an empty one here, and the key comparison
    // then fails.
    const QJsonObject written = json::encodeValue(record).toObject();
    EXPECT_EQ(written.keys(), keys);
    for (const QJsonValue &value : written)
        EXPECT_FALSE(value.isNull());
    EXPECT_EQ(json::decode<T>(written), record);
}

// Lets callers list keys in the order of the record's fields and still match the sorted keys of
// the written object.
QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

} // namespace

TEST(WireRecordCoding, TeamRecordsComeBackAsTheyWereWritten)
{
    roundTrips(KovaTeam { QStringLiteral("t1"), QStringLiteral("Studio"), {}, {}, {}, {}, {} },
        { QStringLiteral("id"), QStringLiteral("name") });
    roundTrips(
        KovaTeam { QStringLiteral("t1"), QStringLiteral("Studio"), QStringLiteral("studio"),
            QStringLiteral("https://x/a.png"), true, QStringLiteral("admin"), QStringLiteral("2026-01-01T00:00:00Z") },
        sorted({ QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("slug"), QStringLiteral("avatar_url"),
            QStringLiteral("is_personal"), QStringLiteral("role"), QStringLiteral("joined_at") }));
    // A count of zero is a value, not an absent one: "pending_invites" must still be written.
    roundTrips(KovaTeamUsage { QStringLiteral("t1"), 3, 0 },
        sorted({ QStringLiteral("team_id"), QStringLiteral("members"), QStringLiteral("pending_invites") }));

    KovaTeamMember member { QStringLiteral("t1"), QStringLiteral("u1"), QStringLiteral("member"),
        QStringLiteral("2026-01-01T00:00:00.000Z"),
        KovaProfile { QStringLiteral("u1"), QStringLiteral("a@example.com"), {}, {}, QStringLiteral("p1") } };
    roundTrips(member,
        sorted({ QStringLiteral("team_id"), QStringLiteral("user_id"), QStringLiteral("role"),
            QStringLiteral("joined_at"), QStringLiteral("profile") }));
    // Members compare without their profiles: the profile is checked on its own.
    EXPECT_EQ(json::decode<KovaTeamMember>(member.toJson()).profile, member.profile);
    // The profile's two unset fields are left out as well, so the rule for absent values also
    // holds for a nested record.
    EXPECT_EQ(sorted(member.profile->toJson().keys()),
        sorted({ QStringLiteral("id"), QStringLiteral("email"), QStringLiteral("default_team_id") }));

    // The counts are not set here, yet their keys are expected below: plain numbers are written
    // even when nobody assigned them, whereas the unset title, duration, sharing time and owner
    // email are left out.
    KovaTeamLibraryItem item;
    item.videoId = QStringLiteral("v1");
    item.teamId = QStringLiteral("t1");
    item.shareId = QStringLiteral("s1");
    item.shareToken = QStringLiteral("tok");
    item.shareUrl = QStringLiteral("https://x/s/tok");
    item.sharePermission = QStringLiteral("view");
    item.totalWatchSeconds = 12; // a whole number travels as an integer and reads back as a double
    item.maxWatchSeconds = 2.5;
    roundTrips(item,
        sorted({ QStringLiteral("video_id"), QStringLiteral("team_id"), QStringLiteral("share_id"),
            QStringLiteral("share_token"), QStringLiteral("share_url"), QStringLiteral("share_permission"),
            QStringLiteral("share_view_count"), QStringLiteral("comments_count"), QStringLiteral("reactions_count"),
            QStringLiteral("replies_count"), QStringLiteral("unique_viewers"), QStringLiteral("total_watch_seconds"),
            QStringLiteral("max_watch_seconds") }));
    // With the optional fields filled, only the values are compared; the keys were settled above.
    item.title = QStringLiteral("Demo");
    item.durationSeconds = 61.5;
    item.sharedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    item.ownerEmail = QStringLiteral("a@example.com");
    EXPECT_EQ(json::decode<KovaTeamLibraryItem>(item.toJson()), item);

    // The fields are given by position, so a field added in the middle of the record shifts the
    // values after it. The ones left empty must not appear among the keys.
    KovaInvitation invitation { QStringLiteral("i1"), QStringLiteral("t1"), QStringLiteral("a@example.com"),
        QStringLiteral("member"), QStringLiteral("tok"), QStringLiteral("https://x/invite?token=tok"), {}, {}, {},
        QStringLiteral("2026-01-08T00:00:00.000Z"), {}, QStringLiteral("2026-01-01T00:00:00.000Z") };
    roundTrips(invitation,
        sorted({ QStringLiteral("id"), QStringLiteral("team_id"), QStringLiteral("email"), QStringLiteral("role"),
            QStringLiteral("token"), QStringLiteral("invite_url"), QStringLiteral("expires_at"),
            QStringLiteral("created_at") }));
    // A link that came with the invitation is returned unchanged, not rebuilt from the token.
    EXPECT_EQ(invitation.inviteURL(), QUrl(QStringLiteral("https://x/invite?token=tok")));

    // The empty pair of braces after the provider is an absent value and is dropped, while the
    // empty scope list is written as an empty array. Decoding refuses a connection without scopes,
    // so dropping that list too would break the way back.
    roundTrips(KovaConnection { QStringLiteral("twitter"), {}, QStringLiteral("me"), {}, QStringLiteral("a"),
                   QStringLiteral("b") },
        sorted({ QStringLiteral("provider"), QStringLiteral("provider_username"), QStringLiteral("scopes"),
            QStringLiteral("created_at"), QStringLiteral("updated_at") }));
    roundTrips(InvitationRequest { QStringLiteral("a@example.com"), QStringLiteral("member"), false },
        sorted({ QStringLiteral("email"), QStringLiteral("role"), QStringLiteral("send_email") }));
    roundTrips(InvitationAcceptance { QStringLiteral("tok") }, { QStringLiteral("token") });
}

TEST(WireRecordCoding, EditRecordsComeBackAsTheyWereWritten)
{
    roundTrips(SetEditResult { true, QStringLiteral("set trim_start") },
        sorted({ QStringLiteral("ok"), QStringLiteral("command") }));
    // The null sits inside the command's own object, where it is part of the data and must survive
    // the way there and back. The rule against nulls concerns absent fields of a record.
    const EditCommand command { QJsonObject {
        { QStringLiteral("audio_enhance"), QJsonValue::Null }, { QStringLiteral("inset"), 0.2 } } };
    EXPECT_EQ(json::decode<EditCommand>(command.toJson()), command);
    // The "params" key is required and must hold an object: a number is refused just as a missing
    // key is.
    EXPECT_THROW(json::decode<EditCommand>(QJsonObject { { QStringLiteral("params"), 3 } }), json::DecodeError);
    EXPECT_THROW(json::decode<EditCommand>(QJsonObject {}), json::DecodeError);

    // Every key the document has, in its order, "updated_at" and "set_fields" among them.
    const QStringList keys = VideoEditsOut::fieldKeys();
    // The count and both ends pin the field list, so a field added to the document changes the
    // number here. The two names below must stay out of it.
    EXPECT_EQ(keys.size(), 41);
    EXPECT_EQ(keys.first(), QStringLiteral("updated_at"));
    EXPECT_EQ(keys.last(), QStringLiteral("set_fields"));
    EXPECT_FALSE(keys.contains(QStringLiteral("video_id")));
    EXPECT_FALSE(keys.contains(QStringLiteral("audio_enhance")));
}
