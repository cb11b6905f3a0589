// The service as a hostile caller meets it: every route tried by no one, by a stale or
// made-up token, by another user and by the one it belongs to; ids and keys that climb
// out of their folder; bytes that do not belong in headers and bodies; and markup in
// everything a page shows.
#include "RawHttp.h"
#include "ServiceCallFixture.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace ombrix::test {
namespace {

// The values serve as indexes into the caller names and the expected answers, so all of them have
// to keep this order. The owner stays last, because the loops try callers in this order and the
// owner's success must come after the refused attempts.
enum Caller { Nobody, Revoked, MadeUp, Stranger, Owner };
constexpr Caller kCallers[] = { Nobody, Revoked, MadeUp, Stranger, Owner };
constexpr const char *kCallerNames[] = { "nobody", "a revoked token", "a made-up token", "another user", "the owner" };

// Gives every test one token for each kind of caller, on top of a running service in which the
// owner is already signed in.
class AttackTest : public ServiceCallFixture {
protected:
    void SetUp() override
    {
        ShareServiceFixture::SetUp();
        // The base set-up may skip or fail without leaving this function. Going on would sign
        // users up at a service that may not be running.
        if (IsSkipped() || HasFatalFailure())
            return;
        stranger = signUp(QStringLiteral("stranger@example.com"));
        // A token that was valid once: the user signs up and then signs out, and the 204 confirms
        // that the service took it back. This differs from the made-up token, which the service
        // never issued.
        const QString revoked = signUp(QStringLiteral("gone@example.com"));
        ASSERT_EQ(call("POST", QStringLiteral("/auth/v1/logout"), revoked.toUtf8()).status, 204);
        tokens[Nobody] = {};
        tokens[Revoked] = revoked.toUtf8();
        tokens[MadeUp] = QByteArray("x").repeated(43);
        tokens[Stranger] = stranger.toUtf8();
        tokens[Owner] = accessToken.toUtf8();
    }

    QString stranger;
    std::map<Caller, QByteArray> tokens;
};

// Every route, by every kind of caller, the owner last: what a refused caller tried must
// not have changed what the owner then does.
TEST_P(AttackTest, EveryRouteAnswersEachKindOfCallerAsItsRuleSays)
{
    // One share for each permission, and a fourth that exists only to be deleted. Deleting one of
    // the others would take away what rows further down still use.
    const QString view = ownersShare(QStringLiteral("view"));
    const QString comment = ownersShare(QStringLiteral("comment"));
    const QString edit = ownersShare(QStringLiteral("edit"));
    const QString doomed = ownersShare(QStringLiteral("view"));
    ASSERT_FALSE(view.isEmpty() || comment.isEmpty() || edit.isEmpty() || doomed.isEmpty());
    // Uploads that are started but not completed, so the completing rows have something to finish.
    // The last is made without a token through the edit link, which is why callers other than the
    // owner may complete it.
    const QString upload = readyUpload(tokens[Owner], QStringLiteral("view"));
    const QString revision = readyUpload(tokens[Owner], {}, view);
    const QString linkRevision = readyUpload({}, {}, edit);
    const QString videoUrl = mediaDocument(doomed).value(QStringLiteral("video_url")).toString();
    // The video belongs to the share that is deleted later, so the row that fetches it has to come
    // before the row that deletes it.
    const QString videoPath = QUrl(videoUrl).path();
    // A team of the owner's (made by the admin command: the app makes none), and
    // invitations to it: one to revoke, one for the other user to accept.
    const auto made = server->runCommand({ QStringLiteral("teams"), QStringLiteral("create"), QStringLiteral("Crew"),
        QStringLiteral("--owner"), QStringLiteral("owner@example.com") });
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // The command prints tab-separated fields, and the first one is the team's id.
    const QString team = made.standardOutput.section(QLatin1Char('\t'), 0, 0).trimmed();
    // Returns the whole reply, because one invitation is needed by its id, for revoking, and the
    // other by its token, for accepting. No mail is sent, so the reply is where the test gets
    // both.
    const auto invite = [&](const QString &email) {
        const api::HttpResponse sent = call("POST", QStringLiteral("/teams/%1/invitations").arg(team), tokens[Owner],
            json({ { "email", email }, { "role", "member" }, { "send_email", false } }));
        EXPECT_EQ(sent.status, 201) << sent.body.toStdString();
        return QJsonDocument::fromJson(sent.body).object();
    };
    const QString revoked = invite(QStringLiteral("someone@example.com")).value("id").toString();
    const QString accepted = invite(QStringLiteral("stranger@example.com")).value("token").toString();

    struct Row {
        const char *route;
        QByteArray method;
        QString path;
        QByteArray body;
        QByteArray type;
        // The expected status for each caller, in the order of the enum.
        int none, revoked, madeUp, stranger, owner;
    };
    const QByteArray start = json(startBody(QStringLiteral("view")));
    const QByteArray revisionStart = json(startBody({}, true));
    const QByteArray js = "application/json";
    const QByteArray formType = "application/x-www-form-urlencoded";
    // The rows share one service and run from top to bottom, so their order matters. The team rows
    // expect 403 for the other user and must come before the row in which that user accepts the
    // invitation and joins. Signing out is last because it ends both remaining valid tokens, after
    // which every row that needs a sign-in would answer 401. A token that does not hold gives 401
    // even where no token would do: revising an edit share is 200 for nobody but 401 with a
    // revoked token. Commenting on a view share is 403 even for its owner.
    const Row rows[] = {
        { "health", "GET", QStringLiteral("/health"), {}, {}, 200, 200, 200, 200, 200 },
        { "the user", "GET", QStringLiteral("/auth/v1/user"), {}, {}, 401, 401, 401, 200, 200 },
        { "a direct share", "POST", QStringLiteral("/videos/hosted-share/direct-upload"), start, js, 401, 401, 401, 200,
            200 },
        { "completing another's upload", "POST",
            QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(upload), "{}", js, 401, 401, 401, 403,
            200 },
        { "a form share", "POST", QStringLiteral("/videos/hosted-share"), form(QStringLiteral("Form"), false),
            kFormType, 401, 401, 401, 200, 200 },
        { "revising a view share", "POST", QStringLiteral("/shares/%1/revision/direct-upload").arg(view), revisionStart,
            js, 403, 401, 401, 403, 200 },
        { "revising an edit share", "POST", QStringLiteral("/shares/%1/revision/direct-upload").arg(edit),
            revisionStart, js, 200, 401, 401, 200, 200 },
        { "completing the owner's revision", "POST",
            QStringLiteral("/shares/%1/revision/direct-upload/%2/complete").arg(view, revision), "{}", js, 403, 401,
            401, 403, 200 },
        { "completing a revision made through the link", "POST",
            QStringLiteral("/shares/%1/revision/direct-upload/%2/complete").arg(edit, linkRevision), "{}", js, 200, 401,
            401, 200, 200 },
        { "the owner's form revision", "POST", QStringLiteral("/shares/%1/revision/owner").arg(view),
            form(QStringLiteral("Owner's"), true), kFormType, 401, 401, 401, 403, 200 },
        { "a form revision of a view share", "POST", QStringLiteral("/shares/%1/revision").arg(view),
            form(QStringLiteral("Link"), true), kFormType, 403, 401, 401, 403, 200 },
        { "a form revision of an edit share", "POST", QStringLiteral("/shares/%1/revision").arg(edit),
            form(QStringLiteral("Link"), true), kFormType, 200, 401, 401, 200, 200 },
        { "the media document", "GET", QStringLiteral("/shares/%1").arg(view), {}, {}, 200, 200, 200, 200, 200 },
        { "the video", "GET", videoPath, {}, {}, 200, 200, 200, 200, 200 },
        { "the share page", "GET", QStringLiteral("/s/%1").arg(view), {}, {}, 200, 200, 200, 200, 200 },
        { "a comment on a view share", "POST", QStringLiteral("/s/%1/comments").arg(view), "text=hi", formType, 403,
            403, 403, 403, 403 },
        { "a comment", "POST", QStringLiteral("/s/%1/comments").arg(comment), "text=hi", formType, 200, 200, 200, 200,
            200 },
        { "a view counted", "POST", QStringLiteral("/s/%1/activity").arg(view),
            R"({"viewer":"0123456789abcdef0123456789abcdef","event":"view"})", js, 204, 204, 204, 204, 204 },
        { "deleting a share", "DELETE", QStringLiteral("/shares/%1").arg(doomed), {}, {}, 401, 401, 401, 403, 204 },
        { "a signed target used without its signature", "PUT",
            QUrl(videoUrl).path().replace(QStringLiteral("/object/public/"), QStringLiteral("/object/")), "--B--\r\n",
            "multipart/form-data; boundary=B", 403, 403, 403, 403, 403 },
        { "a script written (not set up here)", "POST", QStringLiteral("/ai/script"),
            R"({"provider":"openai","source_context_consent":false,"length":"concise","audience":"technical","style":"default"})",
            js, 401, 401, 401, 503, 503 },
        { "a voiceover spoken", "POST", QStringLiteral("/ai/voiceover"),
            R"({"voice_id":"EXAVITQu4vr4xnSDxMaL","text":"Hi.","length":"default","audience":"technical","style":"default"})",
            js, 401, 401, 401, 200, 200 },
        { "the teams", "GET", QStringLiteral("/teams"), {}, {}, 401, 401, 401, 200, 200 },
        { "a team's usage", "GET", QStringLiteral("/teams/%1/usage").arg(team), {}, {}, 401, 401, 401, 403, 200 },
        { "a team's members", "GET", QStringLiteral("/teams/%1/members").arg(team), {}, {}, 401, 401, 401, 403, 200 },
        { "a team's library", "GET", QStringLiteral("/teams/%1/library").arg(team), {}, {}, 401, 401, 401, 403, 200 },
        { "a team's invitations", "GET", QStringLiteral("/teams/%1/invitations").arg(team), {}, {}, 401, 401, 401, 403,
            200 },
        { "inviting", "POST", QStringLiteral("/teams/%1/invitations").arg(team),
            R"({"email":"new@example.com","role":"member","send_email":false})", js, 401, 401, 401, 403, 201 },
        { "revoking an invitation", "DELETE", QStringLiteral("/teams/%1/invitations/%2").arg(team, revoked), {}, {},
            401, 401, 401, 403, 204 },
        { "accepting an invitation", "POST", QStringLiteral("/invitations/accept"), json({ { "token", accepted } }), js,
            401, 401, 401, 200, 403 },
        { "the connections", "GET", QStringLiteral("/me/connections"), {}, {}, 401, 401, 401, 200, 200 },
        { "removing a connection there is not", "DELETE", QStringLiteral("/me/connections/x"), {}, {}, 401, 401, 401,
            404, 404 },
        { "the team library page", "GET", QStringLiteral("/team-library/%1").arg(team), {}, {}, 200, 200, 200, 200,
            200 },
        { "connecting X (not set up here)", "POST", QStringLiteral("/oauth/twitter/start"), "{}", js, 401, 401, 401,
            503, 503 },
        { "posting to X", "POST", QStringLiteral("/share/twitter"), R"({"text":"hi"})", js, 401, 401, 401, 503, 503 },
        { "posting a share's video to X", "POST", QStringLiteral("/share/twitter/video"),
            json({ { "share_token", view }, { "text", "" } }), js, 401, 401, 401, 503, 503 },
        { "signing out", "POST", QStringLiteral("/auth/v1/logout"), {}, {}, 401, 401, 401, 204, 204 },
    };
    for (const Row &row : rows) {
        // Laid out in enum order, so the caller can index it directly.
        const int expected[] = { row.none, row.revoked, row.madeUp, row.stranger, row.owner };
        for (const Caller caller : kCallers) {
            SCOPED_TRACE(std::string(row.route) + " by " + kCallerNames[caller]);
            const api::HttpResponse reply = call(row.method, row.path, tokens[caller], row.body, row.type);
            EXPECT_EQ(reply.status, expected[caller]) << reply.body.toStdString();
            // A 404 and the refused storage PUT are left out of this rule; any other refusal must
            // carry a body.
            if (reply.status >= 400 && reply.status != 404 && row.method != "PUT") {
                EXPECT_FALSE(reply.body.trimmed().isEmpty()) << "a refusal says why";
            }
        }
    }
    // The refused callers changed nothing: the owner's revision took, and the share
    // deleted was deleted by its owner alone.
    EXPECT_EQ(call("GET", QStringLiteral("/shares/%1").arg(doomed)).status, 404);
    // The form revisions set this title. The row for the owner's form revision ends with
    // "Owner's", then the row for a view share is refused to four callers and accepted from the
    // owner with "Link". Another title would mean that the owner's last revision was lost or that
    // something else wrote after it.
    EXPECT_EQ(mediaDocument(view).value(QStringLiteral("title")).toString(), QStringLiteral("Link"));
}

// The edit document of a hosted video, read and written by every kind of caller: its
// owner and the members of the video's team may, another user and a member of another
// team may not (403), and no sign-in is 401. A refused write changes nothing.
TEST_P(AttackTest, TheEditDocumentAnswersEachKindOfCallerAsItsRuleSays)
{
    // Creates a team with one owner and one plain member through the admin command and returns its
    // id. The users must have signed up already, as the command names them by e-mail address.
    const auto teamOf = [&](const QString &name, const QString &ownerEmail, const QString &memberEmail) {
        const auto made = server->runCommand(
            { QStringLiteral("teams"), QStringLiteral("create"), name, QStringLiteral("--owner"), ownerEmail });
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QString team = made.standardOutput.section(QLatin1Char('\t'), 0, 0).trimmed();
        const auto added = server->runCommand({ QStringLiteral("teams"), QStringLiteral("add-member"), team,
            memberEmail, QStringLiteral("--role"), QStringLiteral("member") });
        EXPECT_EQ(added.exitCode, 0) << added.standardError.toStdString();
        return team;
    };
    const QByteArray mate = signUp(QStringLiteral("mate@example.com")).toUtf8();
    const QByteArray foreigner = signUp(QStringLiteral("foreigner@example.com")).toUtf8();
    const QString crew
        = teamOf(QStringLiteral("Crew"), QStringLiteral("owner@example.com"), QStringLiteral("mate@example.com"));
    // The second team belongs to the other user. Its member shows that being in some team gives no
    // right to a video of the first one.
    teamOf(
        QStringLiteral("Elsewhere"), QStringLiteral("stranger@example.com"), QStringLiteral("foreigner@example.com"));
    // The helper above returns a value, and the fatal assertions of GoogleTest work only in
    // functions returning void. Its failed expectations are therefore turned into a stop here.
    ASSERT_FALSE(HasFailure());

    // The owner's videos: one shared with the team, one of their own, one never edited.
    const auto videoOf = [&](const QString &team) {
        // Takes one upload through all its steps, start, file and completion, and returns the
        // video's id. An empty team leaves the key out, which makes the video the owner's own. A
        // failed start returns an empty id, which the assertion after the three calls catches.
        QJsonObject body = startBody(QStringLiteral("edit"));
        if (!team.isEmpty())
            body.insert(QStringLiteral("team_id"), team);
        const auto targets = startUpload(tokens[Owner], body);
        if (!targets)
            return QString();
        EXPECT_EQ(putFile(targets->video.signedUrl, QByteArray(64, 'v')).status, 200);
        const api::HttpResponse made
            = call("POST", QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(targets->uploadId),
                tokens[Owner], "{}");
        EXPECT_EQ(made.status, 200) << made.body.toStdString();
        return QJsonDocument::fromJson(made.body).object().value(QStringLiteral("video_id")).toString();
    };
    const QString shared = videoOf(crew);
    const QString own = videoOf({});
    const QString untouched = videoOf({});
    ASSERT_FALSE(shared.isEmpty() || own.isEmpty() || untouched.isEmpty());

    // Indexes the callers and the seven answers of each row, so the three must keep the same
    // order. The prefix matters: an unscoped enumerator named Nobody here would hide the outer one
    // that the token lookups below need.
    enum EditCaller { ENobody, ERevoked, EMadeUp, EStranger, EForeigner, EMate, EOwner };
    const std::pair<const char *, QByteArray> callers[] = {
        { "nobody", tokens[Nobody] },
        { "a revoked token", tokens[Revoked] },
        { "a made-up token", tokens[MadeUp] },
        { "another user", tokens[Stranger] },
        { "a member of another team", foreigner },
        { "a member of the video's team", mate },
        { "the owner", tokens[Owner] },
    };
    // Each caller writes its own description as the title, so the stored title tells whose write
    // was the last to be accepted.
    const auto edit = [](const char *title) {
        return json({ { QStringLiteral("params"),
            QJsonObject { { QStringLiteral("window_chrome_title"), QString::fromUtf8(title) } } } });
    };
    // Reads as the owner, who may see all of these videos. For a document or a video that does not
    // exist, the error reply has no such key and the result is empty, so comparing before and
    // after works for those rows too.
    const auto titleOf = [&](const QString &video) {
        const api::HttpResponse read = call("GET", QStringLiteral("/videos/%1/edit").arg(video), tokens[Owner]);
        return QJsonDocument::fromJson(read.body).object().value(QStringLiteral("window_chrome_title")).toString();
    };
    // The owner writes first, so that every read below has a document to find.
    ASSERT_EQ(call("POST", QStringLiteral("/videos/%1/edit").arg(shared), tokens[Owner], edit("first")).status, 200);
    ASSERT_EQ(call("POST", QStringLiteral("/videos/%1/edit").arg(own), tokens[Owner], edit("first")).status, 200);

    // The answers show which check wins. Without a valid sign-in it is 401 even for a video that
    // does not exist. A signed-in user gets 404 for an unknown video, 403 for a video they have no
    // right to, and only the owner learns with a 404 that a document was not yet written.
    const struct {
        const char *route;
        QByteArray method;
        QString video;
        int answers[7];
    } rows[] = {
        { "reading the team's video's document", "GET", shared, { 401, 401, 401, 403, 403, 200, 200 } },
        { "writing the team's video's document", "POST", shared, { 401, 401, 401, 403, 403, 200, 200 } },
        { "reading a video of the owner's own", "GET", own, { 401, 401, 401, 403, 403, 403, 200 } },
        { "writing a video of the owner's own", "POST", own, { 401, 401, 401, 403, 403, 403, 200 } },
        { "reading a document not yet written", "GET", untouched, { 401, 401, 401, 403, 403, 403, 404 } },
        { "reading the document of no video", "GET", QStringLiteral("no-such-video"),
            { 401, 401, 401, 404, 404, 404, 404 } },
        { "writing the document of no video", "POST", QStringLiteral("no-such-video"),
            { 401, 401, 401, 404, 404, 404, 404 } },
    };
    for (const auto &row : rows) {
        for (int caller = ENobody; caller <= EOwner; ++caller) {
            SCOPED_TRACE(std::string(row.route) + " by " + callers[caller].first);
            // Taken anew before each call, because accepted writes change the title along the way.
            // For the team's video it is "first" until the team member writes, and only then the
            // member's own text.
            const QString before = titleOf(row.video);
            const api::HttpResponse reply = call(row.method, QStringLiteral("/videos/%1/edit").arg(row.video),
                callers[caller].second, row.method == "POST" ? edit(callers[caller].first) : QByteArray());
            EXPECT_EQ(reply.status, row.answers[caller]) << reply.body.toStdString();
            if (reply.status >= 400) {
                EXPECT_FALSE(reply.body.trimmed().isEmpty()) << "a refusal says why";
                EXPECT_EQ(titleOf(row.video), before) << "a refused caller changed the document";
            } else if (row.method == "POST") {
                // A 200 alone would not show that the write was stored, so the title is read back.
                EXPECT_EQ(titleOf(row.video), QString::fromUtf8(callers[caller].first));
            }
        }
    }

    // Markup and bytes that do not belong in a text of the document come back as the
    // JSON text they were, never as a page.
    const QString markup = QStringLiteral("</title><script>alert(1)</script>\"'&");
    const api::HttpResponse written = call("POST", QStringLiteral("/videos/%1/edit").arg(own), tokens[Owner],
        json({ { QStringLiteral("params"), QJsonObject { { QStringLiteral("window_chrome_title"), markup } } } }));
    ASSERT_EQ(written.status, 200) << written.body.toStdString();
    const api::HttpResponse read = call("GET", QStringLiteral("/videos/%1/edit").arg(own), tokens[Owner]);
    // The content type makes a browser treat the reply as data and not as a page, so the markup
    // can be returned unchanged.
    EXPECT_EQ(read.header("Content-Type"), "application/json");
    EXPECT_EQ(titleOf(own), markup);
    // One body for each layer that can refuse: the encoding, the outer JSON value, the type of the
    // params, the name of a key and the type of its value. All of them are sent by the owner, so
    // the 400 is about the body and not about rights.
    const struct {
        const char *what;
        QByteArray body;
        int status;
    } bad[] = {
        { "a text that is not UTF-8", "{\"params\":{\"window_chrome_title\":\"a\xff\xfe\"}}", 400 },
        { "a body that is no JSON object", "[]", 400 },
        { "params that are no object", "{\"params\":\"inset\"}", 400 },
        { "a key the app does not read", "{\"params\":{\"<script>\":1}}", 400 },
        { "a value of the wrong kind", "{\"params\":{\"inset\":\"wide\"}}", 400 },
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        const api::HttpResponse reply = call("POST", QStringLiteral("/videos/%1/edit").arg(own), tokens[Owner], c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        EXPECT_FALSE(reply.body.trimmed().isEmpty()) << "a refusal says why";
    }
    // Checked once after all the bad bodies: if any of them had been stored, even in part, the
    // title could no longer be the markup written before them.
    EXPECT_EQ(titleOf(own), markup) << "a refused write changed the document";
}

// Ids and keys that try to reach files outside their place, or that are no ids at all,
// are refused by every route that takes one, and nothing of the data folder leaks.
TEST_P(AttackTest, IdsAndKeysThatClimbOutOfTheirPlaceAreRefusedEverywhere)
{
    const QString share = ownersShare(QStringLiteral("edit"));
    // The content of this file is what must not turn up in any reply. The check below would mean
    // nothing without it, so the test stops if the file cannot be read.
    const QByteArray secret = fileBytes(server->dataFolder() + QStringLiteral("/secret.key"));
    ASSERT_FALSE(secret.isEmpty());
    // The ids are percent-encoded, so that a slash reaches the service inside one path segment
    // instead of splitting the path. After one decoding they hold parent folders with either kind
    // of slash, an absolute path, a NUL, a line break followed by a header, and bytes that are not
    // UTF-8. The id starting with %25 decodes to %2e%2e the first time and to two dots only if it
    // is decoded again. The last one is merely very long.
    const QString bad[] = {
        QStringLiteral("..%2F..%2Fsecret.key"),
        QStringLiteral("%2E%2E"),
        QStringLiteral("..%5C..%5Csecret.key"),
        QStringLiteral("%2Fetc%2Fpasswd"),
        QStringLiteral("a%00b"),
        QStringLiteral("a%0D%0ALocation:%20http:%2F%2Fevil"),
        QStringLiteral("%FF%FE"),
        QStringLiteral("%25%32%65%25%32%65"),
        QString(QStringLiteral("x")).repeated(4000),
    };
    // A path may hold the marker twice, and both places then get the same bad id. The word SHARE
    // stands for a real share, so that in that route only the upload id is wrong.
    const struct {
        QByteArray method;
        const char *path; // %1: the id
        QByteArray body;
    } routes[] = {
        { "GET", "/shares/%1", {} },
        { "DELETE", "/shares/%1", {} },
        { "POST", "/shares/%1/revision/direct-upload", json(startBody({}, true)) },
        { "POST", "/videos/hosted-share/direct-upload/%1/complete", "{}" },
        { "POST", "/shares/SHARE/revision/direct-upload/%1/complete", "{}" },
        { "POST", "/shares/%1/revision/owner", form(QStringLiteral("t"), true) },
        { "GET", "/s/%1", {} },
        { "POST", "/s/%1/comments", "text=hi" },
        { "GET", "/storage/v1/object/public/kova-exports/%1", {} },
        { "GET", "/storage/v1/object/public/kova-exports/m/%1", {} },
        { "HEAD", "/storage/v1/upload/resumable/%1", {} },
        { "PATCH", "/storage/v1/upload/resumable/%1", "abc" },
        { "GET", "/videos/%1/edit", {} },
        { "POST", "/videos/%1/edit", R"({"params":{"inset":0.1}})" },
        { "GET", "/teams/%1/usage", {} },
        { "GET", "/teams/%1/members", {} },
        { "GET", "/teams/%1/library", {} },
        { "GET", "/teams/%1/invitations", {} },
        { "POST", "/teams/%1/invitations", R"({"email":"a@example.com","role":"member","send_email":false})" },
        { "DELETE", "/teams/%1/invitations/%1", {} },
        { "DELETE", "/me/connections/%1", {} },
        { "GET", "/invite/%1", {} },
    };
    for (const auto &route : routes) {
        for (const QString &id : bad) {
            // The id goes in with a single arg() call. A further call would scan the inserted text
            // as well and take a piece such as %25 for a marker of its own.
            const QString path = QString::fromLatin1(route.path).replace(QStringLiteral("SHARE"), share).arg(id);
            SCOPED_TRACE(route.method.toStdString() + " " + path.left(120).toStdString());
            // Sends the type that fits the body, so that a refusal is not merely about the content
            // type. The two characters compared pick out the paths under /s/, since /shares and
            // /storage differ in the third character. A body starting with two dashes is a
            // multipart form, and the rest is sent as JSON.
            const QByteArray type = route.method == "PATCH"    ? "application/offset+octet-stream"
                : route.path[1] == 's' && route.path[2] == '/' ? "application/x-www-form-urlencoded"
                : route.body.startsWith("--")                  ? kFormType
                                                               : "application/json";
            // Sent with the owner's valid token, so the request does not end at the sign-in check
            // before the id has been looked at.
            const api::HttpResponse reply = call(route.method, path, tokens[Owner], route.body, type);
            EXPECT_GE(reply.status, 400);
            // A status of 500 or more would mean that the id got far enough to break something
            // instead of being refused.
            EXPECT_LT(reply.status, 500) << reply.body.toStdString();
            EXPECT_FALSE(reply.body.contains(secret));
            // If the line break in the sixth id reached a reply header undecorated, the text after
            // it would show up as a header value here.
            for (const auto &[name, value] : reply.headers)
                EXPECT_FALSE(value.contains("evil")) << name.toStdString();
        }
    }
    // The real share has to survive the DELETE and revision requests sent with bad ids.
    EXPECT_EQ(call("GET", QStringLiteral("/shares/%1").arg(share)).status, 200);
}

// Bytes a client of the app never sends: NUL, bare CR and LF, folded and doubled
// headers, bodies larger than they may be and text that is not UTF-8. Each is refused
// with a reason or read safely, and the service goes on answering.
TEST_P(AttackTest, BytesThatDoNotBelongAreRefusedOrReadSafely)
{
    // Built by length, because a NUL inside a plain string literal would end the text when it is
    // turned into a byte array.
    const QByteArray nul(1, '\0');
    const QByteArray apikey = "apikey: " + QByteArray(server::config::kDefaultAnonKey) + "\r\n";
    // Writes a well-formed request around the given body, with a length counted from it, so that
    // the body is the only thing wrong. It hides the fixture's function of the same name inside
    // this test.
    const auto signUp = [&](const QByteArray &body, const QByteArray &extra = {}) {
        return "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n" + apikey + extra
            + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
            + body;
    };
    // The requests are written byte by byte because an ordinary client would refuse or repair
    // them. Two different lengths, or a length together with chunked encoding, leave the end of
    // the body open to two readings and must be refused. The 104857600-byte body is only
    // announced, with a single byte sent, so the 413 has to come from the header alone. The NUL
    // and line break in the addresses are JSON escapes that appear only after parsing, so the
    // decoded address is what has to be checked.
    const struct {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        { "NUL in a header value", "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a" + nul + "b\r\n\r\n", 400 },
        { "a bare CR in a header value", "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400 },
        { "NUL in the target", "GET /he" + nul + "alth HTTP/1.1\r\nHost: x\r\n\r\n", 400 },
        { "a space in a header name", "GET /health HTTP/1.1\r\nHost: x\r\nX A: b\r\n\r\n", 400 },
        { "a folded Authorization",
            "GET /auth/v1/user HTTP/1.1\r\nHost: x\r\n" + apikey + "Authorization: Bearer abc\r\n def\r\n\r\n", 401 },
        { "two lengths that differ",
            "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
            "Content-Length: 3\r\n\r\n{}}",
            400 },
        { "a length and a chunked body",
            "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n" + apikey
                + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            400 },
        { "a body larger than JSON may be",
            "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n" + apikey
                + "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n{",
            413 },
        { "a JSON body that is not UTF-8", signUp("{\"email\":\"a\xff\xfe@example.com\",\"password\":\"p\"}"), 400 },
        { "NUL in an e-mail address", signUp("{\"email\":\"a\\u0000b@example.com\",\"password\":\"horse-battery-1\"}"),
            400 },
        { "CRLF in an e-mail address",
            signUp("{\"email\":\"a@example.com\\r\\nBcc: b@example.com\",\"password\":\"horse-battery-1\"}"), 400 },
        { "a JSON body that is an array", signUp("[]"), 400 },
        { "a JSON body nested past reason", signUp(QByteArray(20000, '[') + QByteArray(20000, ']')), 400 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto response = rawRequest(server->port(), c.request);
        // No reply at all, from a dropped connection for example, counts as a failure here and not
        // as a refusal.
        ASSERT_TRUE(response) << "the service answers";
        EXPECT_EQ(response->status, c.status) << response->body.toStdString();
        EXPECT_FALSE(response->body.isEmpty()) << "a refusal says why";
    }
    // A plain request afterwards shows that none of the cases brought the service down.
    EXPECT_EQ(call("GET", QStringLiteral("/health")).status, 200);

    // A form's title that is not UTF-8 and holds NUL and line breaks is stored as text
    // that is: the media document and the page carry none of those bytes.
    const QByteArray badTitle = "Cut\xff" + nul + "\r\n<b>";
    // The form is built with a placeholder that is then replaced in the finished bytes. Passing
    // the title through a QString would already have changed the byte that is not UTF-8.
    const api::HttpResponse made = call("POST", QStringLiteral("/videos/hosted-share"), tokens[Owner],
        form(QString::fromLatin1("TITLE"), false).replace("TITLE", badTitle), kFormType);
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const QString token = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    const api::HttpResponse document = call("GET", QStringLiteral("/shares/%1").arg(token));
    ASSERT_EQ(document.status, 200);
    // JSON writes a NUL as this escape, so a search for the raw byte would not find one that had
    // been stored.
    EXPECT_FALSE(document.body.contains("\\u0000")) << document.body.toStdString();
    const api::HttpResponse page = call("GET", QStringLiteral("/s/%1").arg(token));
    ASSERT_EQ(page.status, 200);
    EXPECT_FALSE(page.body.contains(nul));
    EXPECT_FALSE(page.body.contains("<b>"));
    // Decoding replaces invalid bytes with a substitute character, so the text encodes back to the
    // same bytes only if the page was valid UTF-8 throughout.
    EXPECT_EQ(QString::fromUtf8(page.body).toUtf8(), page.body) << "the page is UTF-8";
}

// Markup put into every text a page shows (titles, the sharer's name, comments and
// their authors) is shown as text, and the page forbids inline script besides.
TEST_P(AttackTest, MarkupInTitlesNamesAndCommentsIsShownAsText)
{
    // Each payload aims at a different place in a page: plain content, an attribute in double
    // quotes, one in single quotes, the title element, and a link's address.
    const QString payloads[] = {
        QStringLiteral("<script>alert(1)</script>"),
        QStringLiteral("\"><img src=x onerror=alert(2)>"),
        QStringLiteral("' onmouseover='alert(3)"),
        QStringLiteral("</title><svg onload=alert(4)>"),
        QStringLiteral("javascript:alert(5)"),
    };
    // A title or a team name can be set only once per page, so all the payloads are joined to go
    // into a single text.
    QString all;
    for (const QString &payload : payloads)
        all += payload;
    // Holds for any page, whether or not it shows the payloads, so the tests also check separately
    // that the escaped text is there.
    const auto assertInert = [&](const api::HttpResponse &page, const char *where) {
        SCOPED_TRACE(where);
        for (const QString &payload : payloads) {
            // The javascript payload has no character that needs escaping and may appear as it is
            // in the text. It matters only as the target of a link, which has its own check below.
            if (payload.contains(QRegularExpression(QStringLiteral("[<>\"']")))) {
                EXPECT_FALSE(page.body.contains(payload.toUtf8())) << payload.toStdString();
            }
        }
        EXPECT_FALSE(page.body.contains("<script>alert"));
        EXPECT_FALSE(page.body.contains("<img src=x"));
        EXPECT_FALSE(page.body.contains("<svg"));
        EXPECT_FALSE(page.body.contains("href=\"javascript:"));
        const QByteArray policy = page.header("Content-Security-Policy");
        // Scripts come only from what the policy names (with none named, from nowhere).
        EXPECT_TRUE(policy.contains("script-src") || policy.contains("default-src 'none'")) << policy.toStdString();
        // This keyword would let inline script run again and so undo the rest of the policy.
        EXPECT_FALSE(policy.contains("unsafe-inline")) << policy.toStdString();
        EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    };

    // The sharer's name comes from their e-mail address.
    const QString named = signUp(QStringLiteral("\"<script>alert(1)</script>\"@example.com"));
    // The service may refuse an address with markup in it. The owner then shares the video
    // instead, and the title and comments are still tested.
    const QByteArray sharer = named.isEmpty() ? tokens[Owner] : named.toUtf8();
    // The form helper is given no permission and writes "view", under which comments are refused
    // with 403. The field is therefore changed in the finished bytes, and the search text has to
    // match the helper's output exactly or nothing is replaced.
    const api::HttpResponse made = call("POST", QStringLiteral("/videos/hosted-share"), sharer,
        form(all, false).replace("name=\"permission\"\r\n\r\nview", "name=\"permission\"\r\n\r\ncomment"), kFormType);
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const QString token = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    // The comments are posted without a token, with the payload as both the author's name and the
    // text. The encoding keeps quotes and angle brackets intact until the service decodes the
    // form.
    for (const QString &payload : payloads) {
        QUrlQuery comment;
        comment.addQueryItem(QStringLiteral("name"), payload);
        comment.addQueryItem(QStringLiteral("text"), payload);
        EXPECT_EQ(call("POST", QStringLiteral("/s/%1/comments").arg(token), {},
                      comment.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded")
                      .status,
            200);
    }
    const api::HttpResponse page = call("GET", QStringLiteral("/s/%1").arg(token));
    ASSERT_EQ(page.status, 200);
    assertInert(page, "the share page");
    // A page that dropped the title would pass all the checks for absent markup, so the escaped
    // form must be found as well.
    EXPECT_TRUE(page.body.contains("&lt;script&gt;alert(1)&lt;/script&gt;")) << "the title is shown";
    // A team named with markup (an address with markup is no address an invitation takes):
    // its invitation page.
    const auto team = server->runCommand({ QStringLiteral("teams"), QStringLiteral("create"), all,
        QStringLiteral("--owner"), QStringLiteral("owner@example.com") });
    ASSERT_EQ(team.exitCode, 0) << team.standardError.toStdString();
    // The invitation goes to an ordinary address, so the team's name is the only markup on its way
    // to the page.
    const api::HttpResponse invited = call("POST",
        QStringLiteral("/teams/%1/invitations").arg(team.standardOutput.section(QLatin1Char('\t'), 0, 0).trimmed()),
        tokens[Owner],
        json({ { "email", QStringLiteral("invitee@example.com") }, { "role", "member" }, { "send_email", false } }));
    ASSERT_EQ(invited.status, 201) << invited.body.toStdString();
    // Fetched without signing in, by the token from the reply alone, as a person following an
    // invitation would.
    const api::HttpResponse invitation = call("GET",
        QStringLiteral("/invite/%1").arg(QJsonDocument::fromJson(invited.body).object().value("token").toString()));
    ASSERT_EQ(invitation.status, 200) << invitation.body.toStdString();
    assertInert(invitation, "the invitation page");
    EXPECT_TRUE(invitation.body.contains("&lt;script&gt;alert(1)&lt;/script&gt;")) << "the team's name is shown";

    // Markup as an id, with its slash encoded so that it stays within one path segment. A page
    // that repeats the unknown id in its message would have to escape it.
    const QString markupId = QStringLiteral("%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%3E%3Cimg%20src=x%3E");
    assertInert(call("GET", QStringLiteral("/s/%1").arg(markupId)), "the page of no share");
    assertInert(call("GET", QStringLiteral("/team-library/%1").arg(markupId)), "the library page of no team");
    assertInert(call("GET", QStringLiteral("/invite/%1").arg(markupId)), "the page of no invitation");
    // The same page reached with the token in the query, which is a separate way in for the text.
    assertInert(call("GET", QStringLiteral("/invite?token=%1").arg(markupId)), "the page of no invitation token");
}

// Every test above runs once for each engine the build offers, and the engine's name becomes part
// of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, AttackTest, ::testing::ValuesIn(allTestEngines()),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace
} // namespace ombrix::test
