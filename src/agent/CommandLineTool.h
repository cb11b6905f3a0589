#pragma once

#include "agent/ActionPlanRunner.h"
#include "agent/HostedEditCommands.h"
#include "agent/KovaDeepLink.h"
#include "recording/SourceCatalog.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

class QTextStream;

// The agents' command-line tool (`ombrix-cli`): it turns a command and its options into one
// URL of the application's scheme, hands it to the running instance over the
// single-instance socket with the channel's tool token and its working folder (starting the
// application when none runs), and, for the commands that have an answer, waits for it on
// a loopback listener of its own and prints it.
//
//   ombrix-cli open <url>
//   ombrix-cli record [--source <kind>] [--reply <share>] [--append <share>] [--api <url>] [--wait]
//   ombrix-cli import <file-or-url> [--edit] [--sidecar <file-or-url>] [--share <token>] [--api <url>] ...
//   ombrix-cli permissions [--step <name>]
//   ombrix-cli agent-record [--source <kind>] [--target <text>] [--window-id <n>] [--duration <s>] ...
//              [--action-plan <file> [--run]]
//   ombrix-cli sources [--json]
//   ombrix-cli info <id>
//   ombrix-cli set-edit <id> <file.json|->
//
// An action plan is read and checked before anything is sent: a plan that does not decode,
// names an action no reader knows, or lies outside the folders files may come from is
// refused. With --run the tool also plays the plan (ActionPlanRunner.h) once the recorder
// has stamped its start into it. `sources` lists what can be recorded now, with the ids
// agents name. `info` and `set-edit` read and change a hosted video's edit document through
// the hosted API with the application's sign-in (HostedEditCommands.h): 0 done, 1 failed.
//
// While it waits for an answer the tool watches the process that took its request: when
// that process ends first (Ombrix quit or was killed mid-take), it says so at once rather
// than waiting out --timeout.
//
// Each option is one query key, under the key's first accepted name. Exit status: 0 a result
// (or a request delivered that has no answer), 1 an error answer, 2 bad arguments, 3 Ombrix
// unreachable or no answer within --timeout, 4 Ombrix stopped before it answered.
namespace ombrix::agent {

enum class ToolExit { result = 0, errorReply = 1, badArguments = 2, unreachable = 3, applicationStopped = 4 };

// What the tool sends over the socket: the URLs, and beside them its proof and its folder.
struct ToolMessage {
    QList<QUrl> urls;
    std::optional<QByteArray> callerToken;
    QString callerFolder;
};

// `tooLong`: the running instance would not take a request this long.
enum class ToolHandOff { delivered, noListener, noAnswer, tooLong };

// One parsed command line.
struct ToolInvocation {
    QString command;
    QUrl url; // without the return address and session, which the run adds
    bool waitsForReply = false;
    double timeoutSeconds = 0;
    bool json = false;
    // --help or --version: the text to print instead of a request.
    std::optional<QString> text;
    // agent-record --run: the checked plan file to play and the request as the router reads it.
    std::optional<QString> runPlanPath;
    std::optional<KovaDeepLink::AgentRecordingRequest> agentRequest;
    // info and set-edit: the video id, then the edit file.
    QStringList arguments;
};

// The tool's surroundings, so that tests run it against fakes.
struct ToolEnvironment {
    // Hands `message` to the running instance (blocking, `timeoutMs` per step).
    std::function<ToolHandOff(const ToolMessage &message, int timeoutMs, QString *error)> send;
    // The id of the process that took the last message `send` delivered, when known.
    std::function<std::optional<qint64>()> deliveredTo;
    // Starts the application detached, with no arguments; false (with `error`) when it cannot.
    std::function<bool(QString *error)> startApplication;
    // The channel's tool token, when the running instance published one.
    std::function<std::optional<QByteArray>()> readToken;
    QString workingFolder;
    // The name the tool was called by, as its messages use it ("ombrix", "ombrix-cli").
    QString programName = QStringLiteral("ombrix-cli");
    // How long a started application has to come up.
    int startTimeoutMs = 15000;
    QTextStream *out = nullptr;
    QTextStream *err = nullptr;
    // `sources`: the desktop's sources now; throws platform::CaptureError.
    std::function<recording::SourceCatalog::Snapshot()> listSources;
    // agent-record --run: made before anything is sent (nothing, with `error`, when the
    // plan cannot be played here), run on a thread of its own once the request is delivered.
    std::function<std::function<RunnerResult(std::stop_token)>(const ToolInvocation &invocation, QString *error)>
        preparePlanRun;
    // info and set-edit: the hosted API and the sign-in (HostedEditAccess::standard() when unset).
    std::function<HostedEditAccess()> hostedEditAccess;

    // The real surroundings around `send` (which the program's main() wires to the
    // instance socket): the sibling bin/ombrix, the token file, the current folder, stdout
    // and stderr.
    static ToolEnvironment standard(
        std::function<ToolHandOff(const ToolMessage &message, int timeoutMs, QString *error)> send);
};

// The invocation, or the sentence that explains what is wrong with the arguments.
// `arguments` excludes the program name; relative file paths are read from `workingFolder`.
std::variant<ToolInvocation, QString> parseToolArguments(const QStringList &arguments, const QString &workingFolder,
    const QString &programName = QStringLiteral("ombrix-cli"));

// The whole run; returns the process's exit status.
int runCommandLineTool(const QStringList &arguments, ToolEnvironment environment);

} // namespace ombrix::agent
