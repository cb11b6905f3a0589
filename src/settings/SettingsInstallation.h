#pragma once

#include <QCoroTask>
#include <QString>

namespace ombrix::platform {
class BundleInfo;
}

// What the settings window's installation sections show: the running version, how
// updates arrive, the command-line tool's state, badge and button, whether ffmpeg is
// there, and the design-tool embed snippet.
namespace ombrix::settings {

// "v" + the bundle's "CFBundleShortVersionString" ("0.1.0" when it is no string), then
// " (" + "CFBundleVersion" + ")" when that is a string that is not empty.
QString appVersionText(const platform::BundleInfo &bundle);
// The display name + " checks for published updates on launch. Updates install from
// inside the app, replace " + the installed copy's folder + ", and relaunch the
// installed copy."
QString updatesExplanation();

// The states of the command-line tool's link.
enum class CLIToolState {
    missingBundledCLI,
    appNotInstalled,
    notInstalled,
    installed,
    needsRepair,
    blockedByExistingFile,
    blockedByExistingSymlink,
};
enum class CLIBadgeTone { danger, accent, success };
struct CLIToolPresentation {
    QString badge;
    CLIBadgeTone tone;
    QString primaryTitle; // "Install CLI", "Repair CLI" or "Reinstall CLI"
    bool primaryEnabled;
    bool operator==(const CLIToolPresentation &) const = default;
};
CLIToolPresentation cliToolPresentation(CLIToolState state);
inline const QString kInstallCommandCopied = QStringLiteral("Install command copied.");

// The command-line tool's link as the settings window shows and changes it: the
// installer of the application, seen through this interface.
class CommandLineToolControl {
public:
    struct Status {
        using State = CLIToolState;
        State state = State::notInstalled;
        QString detail;
        bool operator==(const Status &) const = default;
    };
    struct Outcome {
        bool succeeded = false;
        QString message;
        bool operator==(const Outcome &) const = default;
    };

    virtual ~CommandLineToolControl() = default;
    // Looks at the file system afresh.
    virtual Status status() const = 0;
    // Awaited on the GUI thread (an elevated step waits for its prompt).
    virtual QCoro::Task<Outcome> install() = 0;
    virtual QCoro::Task<Outcome> remove() = 0;
    // The shell command line that installs the link, for pasting into a terminal.
    virtual QString installCommand() const = 0;
    virtual void openDocumentation() = 0;
    virtual void openQuickStart() = 0;
};

// The media tools line, by whether an ffmpeg program was found.
QString mediaToolsLine(bool ffmpegFound);

// The share widget's script element for `host`, which goes in as it stands.
QString embedSnippet(const QString &host);
// The share host in force: the share settings' host when it is not empty (read again
// then), else the bundle's "OmbrixShareHost".
QCoro::Task<QString> embedHost();
inline const QString kEmbedSnippetCopied = QStringLiteral("Embed snippet copied.");

} // namespace ombrix::settings
