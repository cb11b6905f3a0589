#pragma once

#include "editor/screen/ExportSettingsMenu.h"
#include "platform/FileChooser.h"
#include "render/ExportPresets.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QToolButton>
#include <QUrl>

#include <optional>

class QMenu;

namespace ombrix::library {
struct RecordingMeta;
}

namespace ombrix::editor {

class EditorScreenState;
using ExportKind = model::ExportKind;

// What decides the take's share link, read at one moment.
struct ShareLinkInputs {
    std::optional<QUrl> sharedStateURL; // the export controller's state is shared with this link
    std::optional<QString> rememberedToken;
    std::optional<QUrl> rememberedURL;
    QSet<QString> clearedTokens;
    std::optional<QUrl> lastHostedShareURL;
    std::optional<QString> recordToken;
    std::optional<QString> recordURL;
    std::optional<QString> recordAPIBaseURL;

    static ShareLinkInputs read(const EditorScreenState &screen);
};

// The link rules without the share backend's page address: a link, or the trimmed
// token whose page address the share backend makes, or neither.
struct ShareLinkAnswer {
    std::optional<QUrl> link;
    std::optional<QString> pageToken;
};
ShareLinkAnswer shareLinkRules(const ShareLinkInputs &inputs);

// A share token trimmed; none when absent or blank.
std::optional<QString> trimmedShareToken(const std::optional<QString> &token);
// A stored address that parses with a scheme.
std::optional<QUrl> parsedShareURL(const std::optional<QString> &text);

// The take belongs to a hosted share: a token that is not blank and an API base that
// parses.
bool hasHostedShare(const std::optional<QString> &token, const std::optional<QString> &apiBaseURL);
// The share button's flag: a link (or a page to make one), else a hosted share.
bool hasShare(const ShareLinkInputs &inputs);

// The file name a preset export suggests: the take's title (trimmed, "/" as "-",
// no control characters, at most 255 bytes with the extension), else "Ombrix
// Recording", with ".gif" or ".mp4".
QString suggestedExportFileName(const std::optional<QString> &sourceTitle, ExportKind kind);
// The save panel of a preset export: "Export <preset>", the suggested name, the last
// export's folder when it still exists (else Movies), the kind's file type.
platform::FileChooserRequest exportPanelRequest(
    ExportKind kind, const std::optional<QString> &sourceTitle, const QString &lastExportDirectory);

// The agent row's title and help, with the command-line tool's name.
QString agentRowTitle(bool hasRemoteVideoID);
QString agentRowHelp(bool hasRemoteVideoID, const QString &commandName);

// Asks for a file and queues the export of the take with `kind` to it; a cancelled
// panel changes nothing. Ends once the export is queued.
QCoro::Task<void> exportWithPreset(QPointer<EditorScreenState> screen, ExportKind kind, QPointer<QWidget> parent,
    platform::FileChooser *chooser = nullptr);

// The editor's share button: an accent capsule ("Share", or "Update" once the take
// has a share) that opens the share menu, rebuilt each time it opens: who may use the
// link, exports with the five presets, the video id for a coding agent, the link.
// Dimmed while an export runs (the bar disables it).
class ShareMenuButton final : public QToolButton {
    Q_OBJECT
public:
    explicit ShareMenuButton(EditorScreenState &screen, QWidget *parent = nullptr);

    QMenu *shareMenu() const { return m_menu; }
    // Fills the menu as it opens (tests call it directly).
    void rebuildMenu();
    bool showsUpdate() const;
    // The chooser of the preset exports; null: the application's.
    void setFileChooser(platform::FileChooser *chooser) { m_chooser = chooser; }

    QSize sizeHint() const override;

    // The menu's actions. An access row updates the take's hosted share, or starts a
    // new share with that access; the agent row copies the video id, or starts a
    // "view" share and copies the id once it is known; Email renders the take for the
    // mail composer.
    void setShareAccess(const QString &permission);
    void copyOrUploadVideoIDForAgent();
    void sendViaEmail();
    void copyCurrentShareLink();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void startNewShare(const QString &permission);

    bool m_startingShare = false;

    EditorScreenState &m_screen;
    QMenu *m_menu = nullptr;
    platform::FileChooser *m_chooser = nullptr;
};

} // namespace ombrix::editor
