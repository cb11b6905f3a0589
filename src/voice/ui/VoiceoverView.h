#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QVBoxLayout;

namespace ombrix::account {
class BackendStore;
}
namespace ombrix::api {
class RemoteAPIClient;
}
namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::voice {

class VoiceoverState;
class VoiceChromeButton;
class VoiceErrorBadge;
class VoiceFieldFrame;
class VoiceGlassField;
class WaveformBars;

// What the editor hands the panel besides the state.
struct VoiceoverViewInputs {
    // The account the hosted requests go through. When set the panel follows it: the
    // hosted client is its API client only while someone is signed in (so the hosted
    // provider says "Sign in to use Ombrix Hosted voiceover." instead of failing), and
    // the team is its current workspace; `api` and `teamID` below are then not used.
    account::BackendStore *account = nullptr;
    // The signed-in hosted client; none when nobody is signed in.
    QPointer<api::RemoteAPIClient> api;
    std::optional<QString> teamID;
    std::optional<QString> videoID;
    std::optional<QString> clientVideoID;
    std::optional<double> durationSeconds;
    std::optional<QString> scriptTopic;
    // Save Audio: the file the state wrote.
    std::function<void(const QString &audioPath)> onSave;
    std::function<void()> onUseScriptInTeleprompter;
};

// The editor's AI Voiceover panel: a header (title, the last error on one line, the
// preview with its duration and level meter, Generate), the script column (word
// count, the script editor, the hosted options, Write Script and Teleprompter) and
// the settings column (provider, custom endpoint, API key, voice, model, Save Audio).
//
// It holds nothing but the typed API key: everything else is read from the
// VoiceoverState at every change and written back to it. A script the state
// replaces (Write Script) goes through the editor's undo, so Ctrl+Z brings the
// user's text back. GUI thread.
class VoiceoverView : public QWidget {
    Q_OBJECT
public:
    explicit VoiceoverView(VoiceoverState &voiceover, VoiceoverViewInputs inputs = {}, QWidget *parent = nullptr);
    ~VoiceoverView() override;

    VoiceoverState &voiceover() const { return m_voiceover; }
    const VoiceoverViewInputs &inputs() const { return m_inputs; }
    void setInputs(VoiceoverViewInputs inputs);

    // Words of `script`: pieces between spaces (U+0020 only), empty ones dropped.
    static int wordCount(const QString &script);
    // Why Generate cannot run now, or none.
    std::optional<QString> generateBlockedReason() const;
    // What the hosted requests are sent with now: the client (none while nobody is
    // signed in) and the workspace.
    api::RemoteAPIClient *hostedClient() const;
    std::optional<QString> hostedTeamID() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QWidget *buildHeader();
    QWidget *buildScriptColumn();
    QWidget *buildSettingsColumn();
    QLabel *sectionLabel(const QString &title, QWidget *parent);
    void refresh();
    void applyTheme();
    void syncScriptFromState();
    void rebuildProviderMenu();
    void rebuildVoiceMenu();
    void rebuildModelMenu();
    void saveAPIKey();
    void selectProvider(int kind);
    void followAccount();

    VoiceoverState &m_voiceover;
    VoiceoverViewInputs m_inputs;
    QList<QMetaObject::Connection> m_accountConnections;
    bool m_syncingScript = false;

    // Header.
    QLabel *m_headerIcon = nullptr;
    QLabel *m_title = nullptr;
    VoiceErrorBadge *m_error = nullptr;
    QWidget *m_preview = nullptr;
    VoiceChromeButton *m_play = nullptr;
    QLabel *m_duration = nullptr;
    WaveformBars *m_bars = nullptr;
    VoiceChromeButton *m_generate = nullptr;
    // Script column.
    QLabel *m_scriptIcon = nullptr;
    QLabel *m_scriptTitle = nullptr;
    QLabel *m_wordCount = nullptr;
    VoiceFieldFrame *m_scriptFrame = nullptr;
    QPlainTextEdit *m_script = nullptr;
    VoiceChromeButton *m_length = nullptr;
    VoiceChromeButton *m_audience = nullptr;
    VoiceChromeButton *m_style = nullptr;
    VoiceChromeButton *m_writeScript = nullptr;
    VoiceChromeButton *m_teleprompter = nullptr;
    // Settings column.
    QList<QLabel *> m_sectionLabels;
    VoiceChromeButton *m_provider = nullptr;
    QWidget *m_endpointSection = nullptr;
    VoiceGlassField *m_endpoint = nullptr;
    QWidget *m_keySection = nullptr;
    QLabel *m_keyTitle = nullptr;
    VoiceGlassField *m_key = nullptr;
    VoiceChromeButton *m_saveKey = nullptr;
    app::BusySpinner *m_voiceSpinner = nullptr;
    VoiceChromeButton *m_voice = nullptr;
    VoiceChromeButton *m_model = nullptr;
    VoiceChromeButton *m_saveAudio = nullptr;
};

} // namespace ombrix::voice
