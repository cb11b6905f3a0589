/*
 * Turns a command line into a request for the desktop application, delivers it and reports the
 * outcome as text and an exit status. parseToolArguments yields either an invocation or a sentence
 * of refusal; runCommandLineTool then prints text, lists sources, talks to the hosted API or sends
 * the URL through handOff, which starts the application when nobody listens. For a command that
 * waits, the reply listener has to be open before the URL is sent, because its address travels in
 * that URL. An event loop then runs until the reply, the end of the application or the timeout. A
 * plan's runner plays meanwhile on its own thread and is joined before the exit status is chosen.
 */
#include "agent/CommandLineTool.h"

#include "agent/ActionPlanFile.h"
#include "agent/HostedEditCommands.h"
#include "agent/KovaDeepLink.h"
#include "agent/ReplyListener.h"
#include "agent/RequestFile.h"
#include "agent/RunnerTarget.h"
#include "agent/ToolChannel.h"
#include "api/Configuration.h"
#include "foundation/Async.h"
#include "foundation/ProcessWatch.h"
#include "platform/InputSynthesizer.h"
#include "platform/ScreenCapture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ombrix::agent {

namespace {

// The time a single send is given, also used as the least wait while the application starts.
constexpr int kHandOffStepMs = 5000;
constexpr int kStartPollMs = 100;
// After the application ended, how long an answer it sent just before may take to come in.
constexpr int kAnswerInFlightMs = 500;
// An agent run is its recording plus the export (up to 600 s) and some margin.
constexpr double kAgentReplyMarginSeconds = 720;
// A person records at their own pace.
constexpr double kRecordReplySeconds = 3600;
// Seven days are 604800000 ms, which still fits the int QTimer takes when the wait begins.
constexpr double kMaxTimeoutSeconds = 7 * 24 * 3600;

// How an option's value is checked and turned into its query value.
enum class Value {
    flag, // no value: the key gets "1"
    text,
    url,
    file, // a local file: its absolute file URL
    planFile, // an action plan file, read and checked
    fileOrURL, // a local file, or a URL as written
    sourceKind,
    uint32,
    number,
    cropRect,
};

// A row of the command table. valueName decides what the parser expects: nullptr makes a bare
// switch, anything else an option that takes a value. An option without key is parsed but not put
// into the URL, so code in parseToolArguments has to read it by name.
struct Option {
    const char *name;
    const char *key; // nullptr: an option of the tool itself
    Value value;
    const char *valueName;
    const char *description;
};

// A command takes at most one positional argument. When it has one, the argument is required, save
// for an import that names a share and an API.
struct Command {
    const char *name;
    const char *host; // nullptr: "open"
    const char *positionalName; // nullptr: none
    const char *positionalKey;
    Value positionalValue;
    const char *positionalDescription;
    const char *description;
    QList<Option> options;
};

// Shared by the commands that can wait for an answer. The number kind is not what checks it:
// without a key it is skipped by the loop over options, and parseToolArguments checks the value on
// its own.
const Option kTimeout { "timeout", nullptr, Value::number, "seconds", "How long to wait for Ombrix's answer." };
const Option kJson { "json", nullptr, Value::flag, nullptr, "Print the answer as one JSON object." };
const Option kSource { "source", "source", Value::sourceKind, "kind", "display, window or app." };
const Option kAPI { "api", "api", Value::url, "url", "The hosted API that holds the share." };
const Option kTitle { "title", "title", Value::text, "title", "Title of the take." };

// Built on the first call and kept until the process ends, so the pointer to a row that
// parseToolArguments holds stays valid.
const QList<Command> &commands()
{
    static const QList<Command> list {
        { "open", nullptr, "url", nullptr, Value::url, "A URL of Ombrix's scheme.",
            "Hand an ombrix: URL to Ombrix as it stands.", {} },
        { "record", "record", nullptr, nullptr, Value::text, nullptr,
            "Open the new-recording sheet; with --wait, print the share link of the take.",
            { kSource, { "reply", "reply", Value::text, "share", "Answer this hosted share with the new take." },
                { "append", "append", Value::text, "share", "Add the new take to this hosted share." }, kAPI,
                { "wait", nullptr, Value::flag, nullptr, "Wait for the take's share link and print it." }, kTimeout,
                kJson } },
        { "import", "import", "video", "v", Value::fileOrURL,
            "A video file or a web address (with --share and --api it may be left out).",
            "Import a video file or web address as a new take.",
            { { "edit", "edit", Value::flag, nullptr, "Open the new take in the editor." },
                { "sidecar", "sidecar", Value::fileOrURL, "file", "Project sidecar to apply to the take." },
                { "share", "share", Value::text, "token", "Token of the hosted share the video comes from." }, kAPI,
                kTitle, { "permission", "permission", Value::text, "permission", "The share's permission." } } },
        { "permissions", "permissions", nullptr, nullptr, Value::text, nullptr, "Open the permissions walkthrough.",
            { { "step", "step", Value::text, "step", "The walkthrough's step to open (screen, camera, ...)." } } },
        { "agent-record", "agent-record", nullptr, nullptr, Value::text, nullptr,
            "Record a source for an agent, export the take and print the exported file.",
            { kSource, { "target", "target", Value::text, "text", "Text naming the source to record." },
                { "app-name", "appName", Value::text, "name", "Application name of the source." },
                { "app-bundle", "appBundle", Value::text, "id", "Application identifier of the source." },
                { "window-title", "windowTitle", Value::text, "title", "Title of the source window." },
                { "window-id", "windowID", Value::uint32, "id", "X window id of the source." },
                { "display-id", "displayID", Value::uint32, "id", "Display id of the source." },
                { "scenario", "scenario", Value::text, "name", "Virtual recording scenario." },
                { "duration", "duration", Value::number, "seconds", "Length of the recording (1 to 3600)." }, kTitle,
                { "prompt", "prompt", Value::text, "text", "The agent's prompt." },
                { "voiceover", "voiceover", Value::file, "file", "Voiceover to lay on the take." },
                { "script", "script", Value::file, "file", "The voiceover's script." },
                { "action-plan", "actionPlan", Value::planFile, "file", "The agent's action plan file." },
                { "run", nullptr, Value::flag, nullptr,
                    "Play the action plan: once the recording starts, click, drag and type on the recorded window "
                    "(under virtual control only keep its time)." },
                { "control-mode", "controlMode", Value::text, "mode", "How the agent drives the recording." },
                { "system-audio", "includeSystemAudio", Value::flag, nullptr, "Record the system's sound." },
                { "crop-rect", "cropRect", Value::cropRect, "x,y,w,h", "Crop of the frame, in 0...1." }, kTimeout,
                kJson } },
    };
    return list;
}

// The table's texts are UTF-8 literals; this makes them QStrings.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The three commands below the loop are not in the table, as they are parsed by hand. Another one
// of that kind needs its line here and its name in the "not a command" refusal.
QString overviewText(const QString &toolName)
{
    QString text;
    QTextStream stream(&text);
    stream << "Usage: " << toolName << " <command> [options]\n\n"
           << "Drive Ombrix from the command line and from coding agents.\n\nCommands:\n";
    for (const Command &command : commands())
        stream << "  " << s(command.name).leftJustified(14) << s(command.description) << "\n";
    stream << "  " << QStringLiteral("sources").leftJustified(14)
           << "List what can be recorded now, with the ids agent-record takes.\n";
    stream << "  " << QStringLiteral("info").leftJustified(14)
           << "Print a hosted video's edit document as JSON: info <id>.\n";
    stream << "  " << QStringLiteral("set-edit").leftJustified(14)
           << "Send edit settings (a JSON object) to a hosted video: set-edit <id> <file.json|->.\n";
    stream << "\nRun '" << toolName << " <command> --help' for a command's options.\n"
           << "Exit status: 0 done, 1 Ombrix answered with an error, 2 bad arguments, 3 Ombrix unreachable or no "
              "answer in time, 4 Ombrix stopped before it answered.\n";
    return text;
}

// A file named on the command line, as the absolute file URL Ombrix reads. `checked`:
// a file the agent hands over, which has to pass the request-file check here already.
std::variant<QString, QString> fileValue(
    const QString &label, const QString &text, const QString &workingFolder, bool checked = false)
{
    // Both alternatives of the result are strings, so the index tells them apart: 0 is the value,
    // 1 the sentence that refuses it. Callers test index() and do not use the type.
    QString path = text;
    if (text.startsWith(QLatin1String("file:"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile())
            return std::variant<QString, QString>(std::in_place_index<1>, label + QStringLiteral(": not a file URL"));
        path = url.toLocalFile();
    }
    // A relative path is taken from the given working folder, and "." and ".." are resolved in the
    // text: "../clip.mp4" in "/home/work" gives "/home/clip.mp4". An absolute path ignores the
    // folder.
    const QString absolute = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(path));
    // A dangling link still names something the check refuses by name.
    if (!QFileInfo::exists(absolute) && !QFileInfo(absolute).isSymLink())
        return std::variant<QString, QString>(std::in_place_index<1>, label + QStringLiteral(": no such file"));
    const QUrl url = QUrl::fromLocalFile(absolute);
    if (checked) {
        try {
            // The check reports by throwing; the exception is turned into a refusal here, so it
            // does not leave the parser.
            checkRequestFile(url, RequestOrigin::tool(workingFolder));
        } catch (const RequestFileError &error) {
            return std::variant<QString, QString>(
                std::in_place_index<1>, label + QStringLiteral(": ") + error.userMessage());
        }
    }
    // The URL is encoded once here and again as a query value in requestURL: "my clip.mp4" becomes
    // "my%20clip.mp4" and then "my%2520clip.mp4". Decoding the query once gives the file URL back.
    return std::variant<QString, QString>(std::in_place_index<0>, url.toString(QUrl::FullyEncoded));
}

// Why a plan file cannot be used, or nothing when it decodes and names only known actions.
std::optional<QString> planProblem(const QString &path)
{
    AgentActionPlan plan;
    try {
        // A failure to read or decode surfaces as the reader's own message.
        plan = readActionPlan(path);
    } catch (const Error &error) {
        return error.userMessage();
    }
    // Stops at the first unknown action. The index in the message counts from 0, and it quotes the
    // action as written although the normalized name is what was looked up. A step without action
    // passes.
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const AgentActionStep &step = plan.steps.at(i);
        if (step.action && !knownActionNames().contains(step.normalizedAction()))
            return QStringLiteral("steps[%1].action: “%2” is not an action (%3)")
                .arg(i)
                .arg(*step.action, knownActionNames().join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

// The query value of one option's text, or the sentence that refuses it.
std::variant<QString, QString> queryValue(
    const QString &label, Value kind, const QString &text, const QString &workingFolder)
{
    // The label comes first, so the sentence names the option and its text, as in "--duration abc:
    // not a number".
    const auto refuse = [&](const char *why) {
        return std::variant<QString, QString>(std::in_place_index<1>, label + QStringLiteral(": ") + s(why));
    };
    const auto accept = [](QString value) { return std::variant<QString, QString>(std::in_place_index<0>, value); };
    // There is no default case, so a compiler that checks enum switches can point out a kind that
    // was added without a branch.
    switch (kind) {
    case Value::flag:
        return accept(QStringLiteral("1"));
    case Value::text:
        return accept(text);
    case Value::url: {
        const std::optional<QUrl> url = KovaDeepLink::parseURL(text);
        // Text without a scheme, such as a bare host name, may still parse as a relative URL,
        // hence the second test.
        if (!url || url->scheme().isEmpty())
            return refuse("not a URL");
        return accept(url->toString(QUrl::FullyEncoded));
    }
    case Value::file:
        return fileValue(label, text, workingFolder, true);
    case Value::planFile: {
        // The file check comes before the plan is read, so a missing or refused file gives that
        // reason and not a decoding error. What goes into the query is the file's URL, not the
        // plan's contents.
        auto value = fileValue(label, text, workingFolder, true);
        if (value.index() == 1)
            return value;
        if (const std::optional<QString> problem = planProblem(QUrl(std::get<0>(value)).toLocalFile()))
            return std::variant<QString, QString>(std::in_place_index<1>, label + QStringLiteral(": ") + *problem);
        return value;
    }
    case Value::fileOrURL:
        // The "://" tells an address from a path. A file: URL contains it as well and is sent on
        // to fileValue, where it is turned into a path and tested for existence.
        if (text.contains(QLatin1String("://")) && !text.startsWith(QLatin1String("file:"))) {
            const std::optional<QUrl> url = KovaDeepLink::parseURL(text);
            if (!url)
                return refuse("not a URL");
            return accept(url->toString(QUrl::FullyEncoded));
        }
        return fileValue(label, text, workingFolder);
    // From here on the parsers serve as a test: their result is thrown away and the text is passed
    // on as typed. They belong to KovaDeepLink, which also reads the request URL back for --run,
    // so both sides accept the same forms.
    case Value::sourceKind:
        if (!KovaDeepLink::parseSourceKind(text))
            return refuse("not a source kind (display, window or app)");
        return accept(text);
    case Value::uint32:
        if (!KovaDeepLink::parseUInt32(text))
            return refuse("not an id (a whole number from 0 to 4294967295)");
        return accept(text);
    case Value::number:
        if (!KovaDeepLink::parseDouble(text))
            return refuse("not a number");
        return accept(text);
    case Value::cropRect:
        if (!KovaDeepLink::parseCropRect(text))
            return refuse("not a crop rectangle (four numbers x,y,width,height, width and height above 0)");
        return accept(text);
    }
    return accept(text);
}

// Encodes "&", "=" and "%" too, so a value cannot end its own item or start another: "A & B"
// becomes "A%20%26%20B".
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl requestURL(const QString &host, const QList<std::pair<QString, QString>> &items)
{
    QUrl url;
    url.setScheme(api::defaultURLScheme());
    url.setHost(host);
    QStringList pieces;
    for (const auto &[key, value] : items)
        pieces.append(encoded(key) + QLatin1Char('=') + encoded(value));
    // The pieces are encoded already, so the query is set in strict mode and not corrected.
    // Without items no query is set, and the URL has no trailing "?".
    if (!pieces.isEmpty())
        url.setQuery(pieces.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QUrl withReturnAddress(QUrl url, const QUrl &returnURL, const QString &session)
{
    // The query is taken in its encoded form; a decoded "%26" inside a value would otherwise
    // become a separator. The return URL is encoded as a whole for the same reason.
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    query += QStringLiteral("return=") + encoded(returnURL.toString(QUrl::FullyEncoded)) + QStringLiteral("&session=")
        + encoded(session);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

// Sends the message, starting the application if nothing listens. `error` must not be null, since
// it is cleared and written here. On return message.callerToken holds the token of the last
// attempt, which the caller looks at afterwards.
ToolHandOff handOff(ToolMessage &message, const ToolEnvironment &environment, QString *error)
{
    message.callerToken = environment.readToken ? environment.readToken() : std::nullopt;
    ToolHandOff result = environment.send(message, kHandOffStepMs, error);
    // Every outcome but noListener is final. After noAnswer or tooLong, starting the application
    // or sending once more could not be told from a second request, so neither is tried.
    if (result != ToolHandOff::noListener)
        return result;
    if (!environment.startApplication || !environment.startApplication(error))
        return ToolHandOff::noListener;
    // Drops the text left by the first send, so a later message is about the start.
    error->clear();
    QDeadlineTimer deadline(environment.startTimeoutMs);
    while (!deadline.hasExpired()) {
        // The pause comes before each attempt, so a fresh process is not asked in a tight loop.
        QThread::msleep(kStartPollMs);
        // The new instance writes its token before it listens.
        message.callerToken = environment.readToken ? environment.readToken() : std::nullopt;
        // It listens before it is built and answers once its event loop runs, which a
        // loaded machine delays: its answer is awaited for the rest of the start time.
        const int wait = int(std::max<qint64>(kHandOffStepMs, deadline.remainingTime()));
        // With 12 s of the start time left this send may wait 12 s, with 2 s left still 5 s, so
        // the whole start can outlast its deadline by a few seconds.
        result = environment.send(message, wait, error);
        if (result != ToolHandOff::noListener)
            return result;
    }
    *error = QStringLiteral("Ombrix did not start within %1 s.").arg(environment.startTimeoutMs / 1000.0);
    return ToolHandOff::noListener;
}

// Prints the items of the answer and derives the exit status from whether an error item is among
// them. That status is the same in both output forms.
int printReply(const QList<KovaDeepLink::QueryItem> &items, bool json, QTextStream &out, QTextStream &err)
{
    QList<KovaDeepLink::QueryItem> shown;
    for (const KovaDeepLink::QueryItem &item : items) {
        // The session ties the answer to this run and says nothing about the result, so it is left
        // out of both forms.
        if (item.name != QLatin1String("session"))
            shown.append(item);
    }
    const std::optional<QString> error = KovaDeepLink::queryValue({ QStringLiteral("error") }, shown);
    if (json) {
        // An error is part of the object and goes to standard output like a result; the exit
        // status tells them apart. For a name that occurs twice the first value stays, and an item
        // without value becomes an empty string.
        QJsonObject object;
        for (const KovaDeepLink::QueryItem &item : shown) {
            if (!object.contains(item.name))
                object.insert(item.name, item.value.value_or(QString()));
        }
        out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << "\n";
    } else if (error) {
        err << "Ombrix: " << *error << "\n";
    } else {
        const QStringList results { QStringLiteral("ombrixExportURL"), QStringLiteral("ombrixShareURL") };
        const std::optional<QString> result = KovaDeepLink::queryValue(results, shown);
        // The result's address stands alone on its line, without a name, so a script can take it
        // as it is. The remaining items follow as "name: value".
        if (result)
            out << *result << "\n";
        for (const KovaDeepLink::QueryItem &item : shown) {
            if (!results.contains(item.name))
                out << item.name << ": " << item.value.value_or(QString()) << "\n";
        }
    }
    out.flush();
    err.flush();
    return int(error ? ToolExit::errorReply : ToolExit::result);
}

int printSources(const recording::SourceCatalog::Snapshot &snapshot, bool json, QTextStream &out)
{
    if (json) {
        QJsonArray displays;
        // Ids are widened to qint64, one of the integer types a JSON value can be made from. "id"
        // is the source's id as text, the other is the number that --display-id takes.
        for (const recording::DisplaySource &d : snapshot.displays)
            displays.append(QJsonObject { { QStringLiteral("id"), recording::RecordingSource(d).id() },
                { QStringLiteral("displayID"), qint64(d.id) }, { QStringLiteral("name"), d.name },
                { QStringLiteral("width"), d.width }, { QStringLiteral("height"), d.height } });
        QJsonArray windows;
        // A window without an application identifier gets an empty string, so the key is present
        // in each object.
        for (const recording::WindowSource &w : snapshot.windows)
            windows.append(QJsonObject { { QStringLiteral("id"), recording::RecordingSource(w).id() },
                { QStringLiteral("windowID"), qint64(w.id) }, { QStringLiteral("title"), w.title },
                { QStringLiteral("appName"), w.appName },
                { QStringLiteral("appBundle"), w.bundleIdentifier.value_or(QString()) },
                { QStringLiteral("width"), w.width }, { QStringLiteral("height"), w.height } });
        QJsonArray applications;
        for (const recording::ApplicationSource &a : snapshot.applications)
            applications.append(QJsonObject { { QStringLiteral("id"), recording::RecordingSource(a).id() },
                { QStringLiteral("name"), a.name },
                { QStringLiteral("appBundle"), a.bundleIdentifier.value_or(QString()) },
                { QStringLiteral("processID"), a.id } });
        // Indented output ends with a line break of its own, so none is added here.
        out << QString::fromUtf8(QJsonDocument(
            QJsonObject { { QStringLiteral("displays"), displays }, { QStringLiteral("windows"), windows },
                { QStringLiteral("applications"),
                    applications } }).toJson(QJsonDocument::Indented));
    } else {
        // Padding to 20 characters lines up the titles; a longer id is kept whole and pushes its
        // title to the right.
        const auto line = [&](const recording::RecordingSource &source, const QString &detail) {
            out << source.id().leftJustified(20) << "  " << source.title() << "  (" << detail << ")\n";
        };
        for (const recording::DisplaySource &d : snapshot.displays)
            line(d, recording::sizeText(d.width, d.height));
        for (const recording::WindowSource &w : snapshot.windows)
            line(w,
                w.appName + QStringLiteral(", ") + w.bundleIdentifier.value_or(QString()) + QStringLiteral(", ")
                    + recording::sizeText(w.width, w.height));
        for (const recording::ApplicationSource &a : snapshot.applications)
            line(a, a.bundleIdentifier.value_or(QString()) + QStringLiteral(", process %1").arg(a.id));
    }
    out.flush();
    return int(ToolExit::result);
}

} // namespace

// `arguments` starts with the command, without the program's name. Fixed words come first, then
// the commands parsed by hand, then the table. A result whose text is set is complete:
// runCommandLineTool prints it and stops.
std::variant<ToolInvocation, QString> parseToolArguments(
    const QStringList &arguments, const QString &workingFolder, const QString &toolName)
{
    using Result = std::variant<ToolInvocation, QString>;
    const auto refuse = [](QString why) { return Result(std::in_place_index<1>, std::move(why)); };
    ToolInvocation invocation;
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")
        || arguments.first() == QLatin1String("help")) {
        invocation.text = overviewText(toolName);
        return invocation;
    }
    if (arguments.first() == QLatin1String("--version")) {
        invocation.text = toolName + QLatin1Char(' ') + QStringLiteral(OMBRIX_VERSION) + QLatin1Char('\n');
        return invocation;
    }
    if (arguments.first() == QLatin1String("sources")) {
        invocation.command = arguments.first();
        // --help does not end this loop, so an unknown option after it is still refused.
        for (const QString &argument : arguments.mid(1)) {
            if (argument == QLatin1String("--json"))
                invocation.json = true;
            else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
                invocation.text = QStringLiteral("Usage: %1 sources [--json]\n\nList the displays, windows and "
                                                 "applications that can be recorded now, with the ids agent-record "
                                                 "takes (--window-id, --display-id) and the texts it matches.\n")
                                      .arg(toolName);
            else
                return refuse(QStringLiteral("%1: not an option of sources (--json)").arg(argument));
        }
        return invocation;
    }
    if (arguments.first() == QLatin1String("info") || arguments.first() == QLatin1String("set-edit")) {
        // The hosted project's edit document, through the hosted API itself.
        invocation.command = arguments.first();
        const bool info = invocation.command == QLatin1String("info");
        const QString usage = info ? QStringLiteral("Usage: %1 info <id>\n\nPrint the edit document of the hosted "
                                                    "video <id> as JSON.\n")
                                         .arg(toolName)
                                   : QStringLiteral("Usage: %1 set-edit <id> <file.json|->\n\nSend the JSON object "
                                                    "of the file (\"-\": the standard input) as edit settings of the "
                                                    "hosted video <id>; Ombrix applies them to the open take.\n")
                                         .arg(toolName);
        QStringList positional;
        for (const QString &argument : arguments.mid(1)) {
            if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
                invocation.text = usage;
                return invocation;
            }
            // Two dashes are needed for a refusal, so the single "-" that stands for the standard
            // input passes as an argument.
            if (argument.startsWith(QLatin1String("--")))
                return refuse(QStringLiteral("%1: not an option of %2").arg(argument, invocation.command));
            positional.append(argument);
        }
        const int wanted = info ? 1 : 2;
        // Too few arguments are refused before too many, and at(wanted) then names the first
        // surplus one. After these tests the lists read in runCommandLineTool have the size it
        // relies on: one entry for info, two for set-edit.
        if (positional.size() < wanted)
            return refuse(info ? QStringLiteral("info: needs a video id")
                               : QStringLiteral("set-edit: needs a video id and a file (or \"-\")"));
        if (positional.size() > wanted)
            return refuse(QStringLiteral("%1: unexpected argument").arg(positional.at(wanted)));
        // An id of spaces would pass the count, so it is tested separately.
        if (positional.first().trimmed().isEmpty())
            return refuse(QStringLiteral("%1: the video id is empty").arg(invocation.command));
        invocation.arguments = positional;
        return invocation;
    }
    const Command *command = nullptr;
    for (const Command &candidate : commands()) {
        if (arguments.first() == s(candidate.name))
            command = &candidate;
    }
    if (!command)
        return refuse(QStringLiteral(
            "%1: not a command (open, record, import, permissions, agent-record, sources, info or set-edit)")
                          .arg(arguments.first()));
    invocation.command = s(command->name);

    QCommandLineParser parser;
    parser.setApplicationDescription(s(command->description));
    // Lets "-json" stand for "--json" instead of being split into single letters; "-h" still
    // works, as h is declared as a name of its own.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Declared as an ordinary option and read after parse(), so that help comes back as text in
    // the result. The parser's process() would print and end the program itself.
    const QCommandLineOption help(
        QStringList { QStringLiteral("help"), QStringLiteral("h") }, QStringLiteral("Show this help."));
    parser.addOption(help);
    for (const Option &option : command->options) {
        if (option.valueName)
            parser.addOption(QCommandLineOption(s(option.name), s(option.description), s(option.valueName)));
        else
            parser.addOption(QCommandLineOption(s(option.name), s(option.description)));
    }
    if (command->positionalName)
        parser.addPositionalArgument(s(command->positionalName), s(command->positionalDescription));
    // The parser takes the first entry for the program's name and skips it. The command's word
    // fills that place and is therefore not counted as a positional argument.
    QStringList line = arguments;
    line.first() = toolName + QLatin1Char(' ') + s(command->name);
    if (!parser.parse(line))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        // The parser's usage line names the program's path; the tool's names the command.
        QString text = parser.helpText();
        const QString usage = QStringLiteral("Usage: %1 %2 [options]").arg(toolName, s(command->name))
            + (command->positionalName ? QStringLiteral(" <%1>").arg(s(command->positionalName)) : QString());
        // Replaces the text up to the first line break, which is the usage line, and keeps the
        // rest of the help.
        text.replace(0, text.indexOf(QLatin1Char('\n')), usage);
        invocation.text = text;
        return invocation;
    }
    QStringList positional = parser.positionalArguments();
    // The command is tested first because the parser warns when asked about an option it was not
    // given, and share is declared for import alone.
    if (invocation.command == QLatin1String("import") && positional.isEmpty() && parser.isSet(QStringLiteral("share"))
        && parser.isSet(QStringLiteral("api"))) {
        // A hosted share's import: Ombrix asks the API for the share's video; this address
        // of the share is only what the import falls back on.
        QString api = parser.value(QStringLiteral("api"));
        // Trailing slashes are removed, so the joined address has a single one before "shares".
        while (api.endsWith(QLatin1Char('/')))
            api.chop(1);
        positional.append(api + QStringLiteral("/shares/")
            + QString::fromLatin1(QUrl::toPercentEncoding(parser.value(QStringLiteral("share")))));
    }
    const int wanted = command->positionalName ? 1 : 0;
    // The import case above may have filled the list, which is why the count is taken after it.
    if (positional.size() < wanted)
        return refuse(QStringLiteral("%1: needs a %2").arg(s(command->name), s(command->positionalName)));
    if (positional.size() > wanted)
        return refuse(QStringLiteral("%1: unexpected argument").arg(positional.at(wanted)));

    // This command returns early: its URL is not rebuilt, and the code below for waiting, plans
    // and timeouts does not run.
    if (!command->host) {
        // "open": the URL as it stands, of this channel's schemes only.
        const std::optional<QUrl> url = KovaDeepLink::parseURL(positional.first());
        if (!url || !api::supportedURLSchemes().contains(url->scheme().toLower())) {
            QStringList schemes = api::supportedURLSchemes().values();
            // Sorted so that the order in the sentence does not depend on the container.
            schemes.sort();
            return refuse(QStringLiteral("%1: not an Ombrix URL (%2:)")
                              .arg(positional.first(), schemes.join(QStringLiteral(": or "))));
        }
        invocation.url = *url;
        return invocation;
    }

    QList<std::pair<QString, QString>> items;
    if (command->positionalName) {
        // A positional argument has no option name, so its own text serves as the label of a
        // refusal.
        auto value = queryValue(positional.first(), command->positionalValue, positional.first(), workingFolder);
        if (value.index() == 1)
            return refuse(std::get<1>(value));
        items.append({ s(command->positionalKey), std::get<0>(value) });
    }
    // Walks the table rather than the command line, so the items of the URL come in the table's
    // order however the options were typed. The first bad value ends the parse.
    for (const Option &option : command->options) {
        if (!option.key || !parser.isSet(s(option.name)))
            continue;
        // When an option is given more than once, the parser returns its last value.
        const QString text = option.valueName ? parser.value(s(option.name)) : QString();
        const QString label
            = QStringLiteral("--") + s(option.name) + (option.valueName ? QLatin1Char(' ') + text : QString());
        auto value = queryValue(label, option.value, text, workingFolder);
        if (value.index() == 1)
            return refuse(std::get<1>(value));
        items.append({ s(option.key), std::get<0>(value) });
    }
    invocation.url = requestURL(s(command->host), items);
    // Whether an option of this command is on the command line (the parser warns about names it does not know).
    const auto isSet = [&](const char *name) {
        return std::any_of(command->options.begin(), command->options.end(), [name](const Option &option) {
            return qstrcmp(option.name, name) == 0;
        }) && parser.isSet(s(name));
    };
    invocation.json = isSet("json");

    const bool agent = invocation.command == QLatin1String("agent-record");
    const bool waits = isSet("wait");
    if (waits && isSet("append"))
        return refuse(QStringLiteral("--wait with --append: an append answers in Ombrix, not here"));
    // agent-record waits without being asked; record does so with --wait alone.
    invocation.waitsForReply = agent || waits;
    if (invocation.waitsForReply) {
        // A recording of 30 s is waited for 750 s. Without --duration the parser of the length is
        // given nothing and supplies its own default, so the wait follows the same number the
        // URL's reader uses.
        invocation.timeoutSeconds = agent
            ? KovaDeepLink::parseDuration(
                  isSet("duration") ? std::optional(parser.value(QStringLiteral("duration"))) : std::nullopt)
                + kAgentReplyMarginSeconds
            : kRecordReplySeconds;
    }
    if (isSet("run")) {
        if (!isSet("action-plan"))
            return refuse(QStringLiteral("--run: needs an --action-plan to play"));
        // The loop over the options has accepted this file already, but it kept the URL form. Here
        // the same text is resolved to a plain path, which the runner needs.
        const QString plan = parser.value(QStringLiteral("action-plan"));
        const QString path = QDir::cleanPath(
            QDir(workingFolder)
                .absoluteFilePath(plan.startsWith(QLatin1String("file:")) ? QUrl(plan).toLocalFile() : plan));
        // The recorder stamps its start into a plan object; a bare list of steps cannot carry it.
        if (!readActionPlanObject(path))
            return refuse(QStringLiteral("--action-plan %1: --run needs a plan object ({\"steps\": [...]}) that the "
                                         "recorder can stamp its start into")
                              .arg(plan));
        invocation.runPlanPath = path;
        // Read back from the URL just built, so the runner works from the same request as the
        // application.
        invocation.agentRequest = KovaDeepLink::parseAgentRecordingRequest(KovaDeepLink::queryItems(invocation.url));
    }
    // Comes after the defaults, as it replaces them. On a record command without --wait the value
    // is still checked but has no effect, since nothing is waited for.
    if (isSet("timeout")) {
        const QString text = parser.value(QStringLiteral("timeout"));
        const std::optional<double> seconds = KovaDeepLink::parseDouble(text);
        // Infinity and NaN may parse as numbers, but they cannot become a timer interval.
        if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
            return refuse(QStringLiteral("--timeout %1: not a number of seconds above 0").arg(text));
        invocation.timeoutSeconds = std::min(*seconds, kMaxTimeoutSeconds);
    }
    return invocation;
}

// Fills in the real desktop, process and stream access; how messages are sent is up to the caller.
// hostedEditAccess and deliveredTo are not set here, and runCommandLineTool checks for both before
// it calls them.
ToolEnvironment ToolEnvironment::standard(
    std::function<ToolHandOff(const ToolMessage &message, int timeoutMs, QString *error)> send)
{
    ToolEnvironment environment;
    environment.send = std::move(send);
    environment.startApplication = [](QString *error) {
        // The application beside this tool, detached, with nothing of the tool's: no
        // arguments, no terminal output, the home folder as its working folder.
        QProcess process;
        // Looked up in the tool's own folder, not through PATH.
        process.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ombrix")));
        process.setWorkingDirectory(QDir::homePath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (process.startDetached())
            return true;
        *error = QStringLiteral("%1 could not be started (%2).").arg(process.program(), process.errorString());
        return false;
    };
    // Asked again at each attempt, since a newly started application publishes a new token.
    environment.readToken = [] { return readToolToken(); };
    environment.listSources = [] {
        // Everything, the application's own windows included: an agent may name them by id.
        const platform::ShareableContent content = platform::ScreenCapture::system().shareableContent({});
        return recording::SourceCatalog::build(content, recording::SourceCatalog::OwnProcess::current(), true);
    };
    environment.preparePlanRun
        = [](const ToolInvocation &invocation, QString *error) -> std::function<RunnerResult(std::stop_token)> {
        // Relies on runPlanPath and agentRequest being present. parseToolArguments sets the two
        // together for --run, and this is called when the path is set.
        RunnerOptions options;
        options.planPath = *invocation.runPlanPath;
        const KovaDeepLink::AgentRecordingRequest &request = *invocation.agentRequest;
        // Case and surrounding spaces do not matter. Under virtual control no window is searched
        // for and no input device is opened, so this also works where neither could be had.
        const bool virtualControl
            = request.controlMode && request.controlMode->trimmed().toLower() == QLatin1String("virtual");
        std::shared_ptr<platform::InputSynthesizer> input;
        if (!virtualControl) {
            const std::optional<RunnerTarget> target = x11RunnerTarget(request, error);
            // An empty function means failure; the reason is already in *error.
            if (!target)
                return {};
            try {
                input = platform::InputSynthesizer::createX11();
            } catch (const platform::InputError &failure) {
                *error = failure.userMessage();
                return {};
            }
            options.window = target->window;
            options.input = input.get();
        }
        // options.input is a bare pointer, so the lambda also captures the shared owner. Without
        // it the synthesizer would be destroyed on return and the runner would use a dangling
        // pointer.
        return [options, input](std::stop_token stop) { return runActionPlan(options, stop); };
    };
    environment.workingFolder = QDir::currentPath();
    if (const QStringList arguments = QCoreApplication::arguments(); !arguments.isEmpty())
        environment.programName = QFileInfo(arguments.first()).fileName();
    // Static because the environment stores their addresses and is used after this function has
    // returned.
    static QTextStream out(stdout);
    static QTextStream err(stderr);
    environment.out = &out;
    environment.err = &err;
    return environment;
}

// Runs one command from parsing to exit status. Refusals and failures go to `err`; results go to
// `out`, so a caller can read the latter without filtering.
int runCommandLineTool(const QStringList &arguments, ToolEnvironment environment)
{
    QTextStream &out = *environment.out;
    QTextStream &err = *environment.err;
    // Both streams buffer their text, so they are flushed before the status is handed back.
    const auto finish = [&](ToolExit exit) {
        out.flush();
        err.flush();
        return int(exit);
    };
    const QString toolName = environment.programName;
    const std::variant<ToolInvocation, QString> parsed
        = parseToolArguments(arguments, environment.workingFolder, toolName);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        err << toolName << ": " << *error << "\n"
            << "Run '" << toolName << " --help' for the commands.\n";
        return finish(ToolExit::badArguments);
    }
    const ToolInvocation &invocation = std::get<ToolInvocation>(parsed);
    if (invocation.text) {
        out << *invocation.text;
        return finish(ToolExit::result);
    }

    if (invocation.command == QLatin1String("sources")) {
        try {
            // A missing source list is reported through the same catch as a failed capture, with
            // one message and one exit status for both.
            if (!environment.listSources)
                throw platform::CaptureError(platform::CaptureErrorKind::Unavailable, QStringLiteral("no display"));
            return printSources(environment.listSources(), invocation.json, out);
        } catch (const Error &error) {
            err << toolName << ": the desktop's sources cannot be listed: " << error.userMessage() << "\n";
            return finish(ToolExit::unreachable);
        }
    }

    if (invocation.command == QLatin1String("info") || invocation.command == QLatin1String("set-edit")) {
        // An access supplied by the environment takes the place of the standard one. These
        // commands go to the hosted API directly and leave the reply listener and the hand-off
        // unused.
        HostedEditAccess access
            = environment.hostedEditAccess ? environment.hostedEditAccess() : HostedEditAccess::standard();
        const QString id = invocation.arguments.first();
        if (invocation.command == QLatin1String("info"))
            return ombrix::waitFor(runInfoCommand(id, std::move(access), out, err, toolName));
        return ombrix::waitFor(runSetEditCommand(
            id, invocation.arguments.at(1), environment.workingFolder, std::move(access), out, err, toolName));
    }

    // The plan's runner is made before anything is sent, so a plan that cannot be played
    // here sends nothing.
    std::function<RunnerResult(std::stop_token)> playPlan;
    if (invocation.runPlanPath) {
        // This text stays when the environment has no way to prepare a run; otherwise
        // preparePlanRun is expected to overwrite it.
        QString error = QStringLiteral("this tool cannot play plans");
        if (environment.preparePlanRun)
            playPlan = environment.preparePlanRun(invocation, &error);
        if (!playPlan) {
            err << toolName << ": --run: " << error << "\n";
            return finish(ToolExit::badArguments);
        }
        // Stamps of an earlier run would start this one at once.
        clearRunStamps(*invocation.runPlanPath);
    }

    ReplyListener listener;
    ToolMessage message { { invocation.url }, std::nullopt, environment.workingFolder };
    // The port is known once the listener is open, and the return address contains it, so the
    // message is rebuilt after listen(). Without a wait the URL goes out as parsed.
    if (invocation.waitsForReply) {
        QString error;
        if (!listener.listen(&error)) {
            err << toolName << ": no loopback port for Ombrix's answer (" << error << ")\n";
            return finish(ToolExit::unreachable);
        }
        message.urls = { withReturnAddress(invocation.url, listener.returnURL(), listener.session()) };
    }

    QString error;
    // Delivered is the one outcome that goes on. A message that is too long counts as bad
    // arguments, because the same command would fail again.
    switch (handOff(message, environment, &error)) {
    case ToolHandOff::delivered:
        break;
    case ToolHandOff::noListener:
        err << toolName << ": Ombrix is not running and could not be reached. " << error << "\n";
        return finish(ToolExit::unreachable);
    case ToolHandOff::tooLong:
        err << toolName << ": the request was not sent: " << error << ".\n";
        return finish(ToolExit::badArguments);
    case ToolHandOff::noAnswer:
        err << toolName << ": Ombrix does not answer (" << error << ").\n";
        return finish(ToolExit::unreachable);
    }
    // handOff left the token of its last attempt in the message. Its absence is a warning and does
    // not change the exit status.
    if (!message.callerToken)
        err << toolName << ": Ombrix published no tool token; it treats this request as one from another program.\n";
    if (!invocation.waitsForReply)
        return finish(ToolExit::result);

    // Written by the runner's thread and read after join(), so it needs no lock. It is declared
    // before the thread object: on leaving the function the thread is joined first, while this
    // still exists.
    std::optional<RunnerResult> played;
    std::jthread runner;
    if (playPlan) {
        // Started after the delivery, so a request that did not get through plays nothing.
        runner = std::jthread([&played, playPlan](std::stop_token stop) { played = playPlan(stop); });
    }
    // The application that took the request: when it ends first, no answer will come.
    std::unique_ptr<ProcessWatch> application;
    if (const std::optional<qint64> pid = environment.deliveredTo ? environment.deliveredTo() : std::nullopt)
        application = std::make_unique<ProcessWatch>(*pid);
    // An answer that is already in would not raise the signal again, and the loop would then wait
    // for the full timeout; hence the test before the connections are made.
    if (!listener.reply()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&listener, &ReplyListener::replied, &loop, &QEventLoop::quit);
        // An answer it sent just before it ended may still be on its way in.
        if (application)
            QObject::connect(application.get(), &ProcessWatch::ended, &loop,
                [&timer] { timer.start(std::min(timer.remainingTime(), kAnswerInFlightMs)); });
        // Started before the loop runs, so the handler for the application's end finds a running
        // timer. Its minimum shortens the wait and cannot extend it: with 200 ms left it stays at
        // 200, with 60 s left it drops to 500 ms.
        timer.start(int(std::lround(invocation.timeoutSeconds * 1000)));
        loop.exec();
    }
    // Whatever ended the wait, the runner is asked to stop and then joined, so this can last until
    // it notices the request. Its error is printed as extra information; the exit status still
    // follows from the answer.
    if (runner.joinable()) {
        runner.request_stop();
        runner.join();
        if (played && !played->error.isEmpty())
            err << toolName << ": the plan's runner stopped: " << played->error << "\n";
    }
    // The reply is tested first, so an application that answered and then ended counts as
    // answered. Without a process id there is no watch, and such an end is reported as a timeout
    // below.
    if (!listener.reply() && application && !application->isRunning()) {
        err << toolName
            << ": Ombrix stopped before it answered. A take it was recording is kept and is restored the next time "
               "Ombrix starts.\n";
        return finish(ToolExit::applicationStopped);
    }
    if (!listener.reply()) {
        err << toolName << ": Ombrix sent no answer within " << invocation.timeoutSeconds << " s.\n";
        return finish(ToolExit::unreachable);
    }
    return printReply(*listener.reply(), invocation.json, out, err);
}

} // namespace ombrix::agent
