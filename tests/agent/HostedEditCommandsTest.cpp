// The tool's info and set-edit commands, against a local peer playing the hosted API.
#include "agent/CommandLineTool.h"
#include "api/VideoEditsOut.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTextStream>

#include <gtest/gtest.h>

#include "HostedAPIPeer.h"
#include "TempHome.h"

using namespace ombrix;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

const QString kToken = QStringLiteral("session-token-0123456789");

// One signed-in user with a temporary home, a local peer and an edit file. A test changes the
// fields and then calls run(), which builds the tool's environment from them.
struct Edits {
    test::TempHome home;
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // Reset to empty, this means signed out.
    std::optional<QString> token = kToken;
    std::optional<QDateTime> expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    QByteArray input;
    // Starts at the peer's address, so peer has to be declared earlier. A test may point it
    // elsewhere without touching the peer.
    QUrl base = peer.baseURL();
    QString out;
    QString err;

    Edits()
    {
        // The file lies in the folder that run() sets as the working folder, so a bare "edit.json"
        // finds it. Closing on destruction writes it out before a command can read it.
        QFile file(home.path() + QStringLiteral("/edit.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"zoom_enabled": false, "trim_start": 1.5})");
    }
    // Runs one command and returns its exit code. Both outputs are cleared first, so out and err
    // hold the text of the latest run only.
    int run(const QStringList &arguments)
    {
        out.clear();
        err.clear();
        agent::ToolEnvironment environment;
        environment.workingFolder = home.path();
        // The callbacks capture this object and not its values, so they see whatever the fields
        // hold when the tool asks for them.
        environment.hostedEditAccess = [this] {
            agent::HostedEditAccess access;
            access.baseURL = base;
            access.network = &network;
            // A coroutine lambda keeps its captures in the closure, so the closure has to outlive
            // the task that it returns.
            access.accessToken = [this]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> copy = token;
                co_return copy;
            };
            access.sessionExpiry = [this] { return expiry; };
            access.readStandardInput = [this] { return input; };
            return access;
        };
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        environment.out = &outStream;
        environment.err = &errStream;
        return agent::runCommandLineTool(arguments, environment);
    }
};

} // namespace

TEST(HostedEditCommands, InfoPrintsTheDocumentAndSetEditSendsTheFile)
{
    Edits e;
    ASSERT_EQ(e.run({ QStringLiteral("info"), QStringLiteral("vid-7") }), 0) << e.err.toStdString();
    const QJsonObject printed = QJsonDocument::fromJson(e.out.toUtf8()).object();
    EXPECT_FALSE(printed.isEmpty()) << e.out.toStdString();
    // The sample goes through the same type as the tool's output, so both sides are normalised
    // alike and the check doesn't depend on how the peer spells its JSON.
    EXPECT_EQ(printed, api::VideoEditsOut::fromJson(HostedAPIPeer::sampleVideoEdits(QStringLiteral("vid-7"))).toJson());
    EXPECT_EQ(e.peer.lastRequest().path, QByteArray("/videos/vid-7/edit"));
    EXPECT_EQ(e.peer.lastRequest().bearer(), kToken.toUtf8());

    // The same edit is sent once from a file and once from standard input, for which "-" stands.
    // Both rounds must give the same request.
    for (const QString &file : { QStringLiteral("edit.json"), QStringLiteral("-") }) {
        SCOPED_TRACE(file.toStdString());
        e.input = R"({"zoom_enabled": false, "trim_start": 1.5})";
        ASSERT_EQ(e.run({ QStringLiteral("set-edit"), QStringLiteral("vid-7"), file }), 0) << e.err.toStdString();
        const test::PeerRequest sent = e.peer.lastRequest();
        EXPECT_EQ(sent.method, QByteArray("POST"));
        EXPECT_EQ(sent.path, QByteArray("/videos/vid-7/edit"));
        // The object from the file isn't sent bare but wrapped under "params".
        EXPECT_EQ(sent.jsonObject(),
            (QJsonObject { { QStringLiteral("params"),
                QJsonObject { { QStringLiteral("zoom_enabled"), false }, { QStringLiteral("trim_start"), 1.5 } } } }));
        EXPECT_TRUE(e.out.contains(QStringLiteral("vid-7")));
    }
    EXPECT_FALSE(e.out.contains(kToken));
}

TEST(HostedEditCommands, EveryFailureSaysWhatAndExitsWithOne)
{
    // One way to fail: the script bends a fresh setup, and the command must then exit with 1 and
    // explain itself on the error output.
    struct Case {
        const char *name;
        QStringList arguments;
        std::function<void(Edits &)> script;
        QString says;
        // Whether the peer should have seen a request. False means that the failure was found
        // before asking, or that the peer could not be reached.
        bool asksTheService;
    };
    const QStringList info { QStringLiteral("info"), QStringLiteral("vid-7") };
    const QStringList setEdit { QStringLiteral("set-edit"), QStringLiteral("vid-7"), QStringLiteral("edit.json") };
    // A past expiry is noticed locally and a 401 comes from the service, yet both tell the user
    // that the sign-in has expired; only the request count tells them apart.
    const QList<Case> cases {
        { "signed out", info, [](Edits &e) { e.token.reset(); }, QStringLiteral("not signed in to Ombrix"), false },
        { "an expired sign-in", setEdit, [](Edits &e) { e.expiry = QDateTime::currentDateTimeUtc().addSecs(-60); },
            QStringLiteral("sign-in has expired"), false },
        { "a token the service refuses", info,
            [](Edits &e) { e.peer.route("GET", "/videos/*/edit", PeerReply::detail(401, QStringLiteral("expired"))); },
            QStringLiteral("sign-in has expired"), true },
        { "no document", info,
            [](Edits &e) {
                e.peer.route("GET", "/videos/*/edit", PeerReply::detail(404, QStringLiteral("Not found")));
            },
            QStringLiteral("has no edit document"), true },
        { "a service error", setEdit,
            [](Edits &e) { e.peer.route("POST", "/videos/*/edit", PeerReply::detail(500, QStringLiteral("boom"))); },
            QStringLiteral("answered 500: boom"), true },
        { "an edit not applied", setEdit,
            [](Edits &e) {
                // The status is 200, so this fails only if the "ok" field of the body is looked at
                // as well.
                e.peer.route("POST", "/videos/*/edit",
                    PeerReply::json(200, QJsonObject { { "ok", false }, { "command", "set_edit" } }));
            },
            QStringLiteral("did not apply the edit"), true },
        { "a file that is not JSON", { QStringLiteral("set-edit"), QStringLiteral("v"), QStringLiteral("-") },
            [](Edits &e) { e.input = "zoom=off"; }, QStringLiteral("not JSON"), false },
        { "a list instead of an object", { QStringLiteral("set-edit"), QStringLiteral("v"), QStringLiteral("-") },
            [](Edits &e) { e.input = "[1, 2]"; }, QStringLiteral("not a JSON object"), false },
        { "a missing file", { QStringLiteral("set-edit"), QStringLiteral("v"), QStringLiteral("nothing.json") }, {},
            QStringLiteral("nothing.json: no such file"), false },
        { "an unreachable service", info,
            [](Edits &e) {
                // Borrows a free port from the system and gives it up when the server is destroyed
                // at the end of the script, so the address is well formed but nobody listens
                // there.
                QTcpServer closed;
                closed.listen(QHostAddress::LocalHost);
                e.base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
            },
            QStringLiteral("could not be reached"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so routes, tokens and request counts don't carry over to the next.
        Edits e;
        // The missing-file case has no script, and calling an empty std::function throws.
        if (c.script)
            c.script(e);
        EXPECT_EQ(e.run(c.arguments), 1);
        EXPECT_TRUE(e.err.contains(c.says)) << e.err.toStdString();
        // The access token must not turn up in an error message, whichever way the command failed.
        EXPECT_FALSE(e.err.contains(kToken));
        EXPECT_EQ(e.peer.requestCount() > 0, c.asksTheService);
    }

    Edits e;
    // Bad arguments exit with 2, which sets them apart from the 1 of a command that was understood
    // and failed. They are caught before any request is made.
    EXPECT_EQ(e.run({ QStringLiteral("info") }), 2) << "no id is bad arguments";
    EXPECT_EQ(e.run({ QStringLiteral("set-edit"), QStringLiteral("v") }), 2);
    EXPECT_EQ(e.peer.requestCount(), 0);
}
