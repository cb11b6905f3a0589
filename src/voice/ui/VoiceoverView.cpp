/*
 * Builds the voiceover panel and keeps it in step with VoiceoverState. A user action goes to a
 * setter or request on the state; the state's signals then lead back to refresh, which reads the
 * state anew and sets titles, visibility and enabled flags, so click handlers need not update the
 * widgets they affect. Menus, the script text and the endpoint text have their own handlers, since
 * rebuilding them on every change would disturb typing or an open menu. The widgets must exist
 * before the first refresh, and the state must outlive the view, which holds only a reference.
 */
#include "voice/ui/VoiceoverView.h"

#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Detached.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"
#include "voice/ui/VoiceoverControls.h"
#include "voice/ui/WaveformBars.h"
#include "voice/VoiceLog.h"
#include "voice/VoiceoverState.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

namespace ombrix::voice {

namespace {

using app::KovaTheme::Color;

QColor viewColor(Color color)
{
    return app::KovaTheme::color(color);
}

void setTextColor(QWidget *widget, Color color, qreal opacity = 1.0)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, app::withOpacity(viewColor(color), opacity));
    palette.setColor(QPalette::Text, app::withOpacity(viewColor(color), opacity));
    widget->setPalette(palette);
}

QPixmap symbol(const QString &name, qreal points, Color color, const QWidget *widget)
{
    // Two pixels more than the point size, as in the buttons, and drawn at the widget's pixel
    // ratio so the icon stays sharp on scaled screens.
    const int side = int(std::lround(points + 2));
    return app::SymbolImage::pixmap(name, QSize(side, side), viewColor(color), widget->devicePixelRatioF());
}

QString keyPlaceholder(VoiceProviderKind kind)
{
    switch (kind) {
    case VoiceProviderKind::elevenLabs:
        return QStringLiteral("Paste an ElevenLabs API key (sk_…)");
    case VoiceProviderKind::cartesia:
        return QStringLiteral("Paste a Cartesia API key (sk_car_…)");
    case VoiceProviderKind::openai:
        return QStringLiteral("Paste an OpenAI API key (sk-…)");
    case VoiceProviderKind::custom:
        return QStringLiteral("Bearer token for your custom endpoint");
    // The hosted kind takes no key; refresh hides the whole key section for it, so its placeholder
    // is never seen.
    case VoiceProviderKind::kovaHosted:
        break;
    }
    return {};
}

// Callers name E explicitly because a lambda doesn't match std::function during deduction. label
// and rawValue are looked up by the type of the value, so an enum needs both overloads to be used
// here. pick and the value are copied into each connection, which ends with the button.
template <typename E> QMenu *optionMenu(VoiceChromeButton *button, const QList<E> &cases, std::function<void(E)> pick)
{
    auto *menu = new QMenu(button);
    for (const E value : cases) {
        QAction *action = menu->addAction(label(value));
        action->setData(rawValue(value));
        QObject::connect(action, &QAction::triggered, button, [pick, value] { pick(value); });
    }
    button->setMenu(menu);
    return menu;
}

} // namespace

VoiceoverView::VoiceoverView(VoiceoverState &voiceover, VoiceoverViewInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_voiceover(voiceover)
    , m_inputs(std::move(inputs))
{
    setAccessibleName(QStringLiteral("AI Voiceover"));
    build();
    const auto changed = [this] { refresh(); };
    VoiceoverState *state = &m_voiceover;
    connect(state, &VoiceoverState::scriptChanged, this, [this] {
        syncScriptFromState();
        refresh();
    });
    connect(state, &VoiceoverState::providerKindChanged, this, [this] {
        rebuildModelMenu();
        refresh();
    });
    connect(state, &VoiceoverState::voicesChanged, this, [this] {
        rebuildVoiceMenu();
        refresh();
    });
    connect(state, &VoiceoverState::customEndpointChanged, this, [this] {
        // When the change comes from typing in this field the texts already agree, and setting
        // them again would throw the cursor to the start.
        if (m_endpoint->text() != m_voiceover.customEndpoint()) {
            m_endpoint->setText(m_voiceover.customEndpoint());
            m_endpoint->setCursorPosition(0);
        }
    });
    // The list compiles only while these signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal : { &VoiceoverState::selectedVoiceIDChanged, &VoiceoverState::selectedModelIDChanged,
             &VoiceoverState::lengthChanged, &VoiceoverState::audienceChanged, &VoiceoverState::styleChanged,
             &VoiceoverState::isLoadingVoicesChanged, &VoiceoverState::isGeneratingChanged,
             &VoiceoverState::isGeneratingScriptChanged, &VoiceoverState::audioDataChanged,
             &VoiceoverState::audioURLChanged, &VoiceoverState::errorMessageChanged, &VoiceoverState::isPlayingChanged,
             &VoiceoverState::audioDurationChanged })
        connect(state, signal, this, changed);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &VoiceoverView::applyTheme);
    // Signals report only later changes, so the present state is copied in once by hand.
    m_endpoint->setText(m_voiceover.customEndpoint());
    m_endpoint->setCursorPosition(0);
    syncScriptFromState();
    rebuildVoiceMenu();
    rebuildModelMenu();
    applyTheme();
    followAccount();
    refresh();
}

VoiceoverView::~VoiceoverView() = default;

void VoiceoverView::setInputs(VoiceoverViewInputs inputs)
{
    m_inputs = std::move(inputs);
    followAccount();
    refresh();
}

void VoiceoverView::followAccount()
{
    // Emptying the list while cutting the old connections keeps a former account from refreshing
    // the view and a repeated call from connecting twice.
    for (const QMetaObject::Connection &connection : std::exchange(m_accountConnections, {}))
        disconnect(connection);
    if (!m_inputs.account)
        return;
    const auto changed = [this] { refresh(); };
    // Signing in or out changes what hostedClient returns, and with it whether Generate is
    // blocked.
    m_accountConnections << connect(&m_inputs.account->auth(), &account::AuthStore::statusChanged, this,
        changed) << connect(&m_inputs.account->team(), &account::TeamStore::currentTeamIDChanged, this, changed);
}

// With an account its sign-in status decides, and the client given in the inputs is ignored;
// without one that client is returned as it is. Null makes generateBlockedReason ask for a sign-in
// when the hosted kind is chosen.
api::RemoteAPIClient *VoiceoverView::hostedClient() const
{
    if (!m_inputs.account)
        return m_inputs.api.data();
    if (m_inputs.account->auth().status().kind != account::AuthStore::Status::Kind::signedIn)
        return nullptr;
    return &m_inputs.account->api();
}

std::optional<QString> VoiceoverView::hostedTeamID() const
{
    // Same precedence as hostedClient, so client and team come from the same source.
    return m_inputs.account ? m_inputs.account->team().currentTeamID() : m_inputs.teamID;
}

int VoiceoverView::wordCount(const QString &script)
{
    // Splits at spaces only and drops empty parts: two words with two spaces between them count 2,
    // and an empty script counts 0.
    return int(script.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

// The first reason that applies wins, so the order is the order in which the user is told: with no
// script and no voice, only "Write a script first." shows. nullopt means Generate is allowed.
std::optional<QString> VoiceoverView::generateBlockedReason() const
{
    if (m_voiceover.isGenerating())
        return QStringLiteral("Already generating…");
    if (m_voiceover.script().trimmed().isEmpty())
        return QStringLiteral("Write a script first.");
    if (m_voiceover.selectedVoiceID().isEmpty())
        return QStringLiteral("Pick a voice.");
    if (m_voiceover.providerKind() == VoiceProviderKind::kovaHosted && !hostedClient())
        return QString::fromUtf8(kHostedVoiceoverSignIn);
    return std::nullopt;
}

QLabel *VoiceoverView::sectionLabel(const QString &title, QWidget *parent)
{
    auto *label = new QLabel(title.toUpper(), parent);
    label->setFont(app::kovaFont(10, QFont::DemiBold));
    // applyTheme recolours the labels in this list; a label made elsewhere has to be recoloured
    // there by name.
    m_sectionLabels.append(label);
    return label;
}

void VoiceoverView::build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addSpacing(1); // the divider, painted
    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(buildScriptColumn(), 1);
    columns->addSpacing(1);
    auto *scroll = new QScrollArea(this);
    // paintEvent finds the scroll area and the header by their object names to place the dividers.
    scroll->setObjectName(QStringLiteral("voiceover.settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Holds the 180-pixel buttons and the column's margins of 14 on both sides, 208 in all, with 4
    // to spare.
    scroll->setFixedWidth(212);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    QWidget *settings = buildSettingsColumn();
    scroll->setWidget(settings);
    // Has to follow setWidget, which switches the background fill on; otherwise the column would
    // cover the pane colour painted by the view.
    settings->setAutoFillBackground(false);
    columns->addWidget(scroll);
    root->addLayout(columns, 1);
}

QWidget *VoiceoverView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("voiceover.header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    m_headerIcon = new QLabel(header);
    row->addWidget(m_headerIcon);
    m_title = new QLabel(QStringLiteral("AI Voiceover"), header);
    m_title->setFont(app::kovaFont(13, QFont::DemiBold));
    row->addWidget(m_title);
    row->addStretch(1);
    m_error = new VoiceErrorBadge(header);
    m_error->setObjectName(QStringLiteral("voiceover.error"));
    row->addWidget(m_error, 0);

    m_preview = new QWidget(header);
    m_preview->setObjectName(QStringLiteral("voiceover.preview"));
    auto *preview = new QHBoxLayout(m_preview);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(8);
    m_play = new VoiceChromeButton(VoiceChromeButton::Chrome::accentCircle, m_preview);
    m_play->setObjectName(QStringLiteral("voiceover.play"));
    m_play->setSymbol(QStringLiteral("play.fill"), 10);
    connect(m_play, &QToolButton::clicked, this, [this] {
        // Only the request is made here; the icon changes when isPlayingChanged reaches refresh.
        if (m_voiceover.isPlaying())
            m_voiceover.stopPlayback();
        else
            m_voiceover.startPlayback();
    });
    preview->addWidget(m_play);
    m_duration = new QLabel(m_preview);
    m_duration->setObjectName(QStringLiteral("voiceover.duration"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_duration->setFont(mono);
    preview->addWidget(m_duration);
    m_bars = new WaveformBars(8, WaveformBars::kStandardHeights, m_preview);
    m_bars->setObjectName(QStringLiteral("voiceover.bars"));
    preview->addWidget(m_bars);
    row->addWidget(m_preview);

    m_generate = new VoiceChromeButton(VoiceChromeButton::Chrome::ink, header);
    m_generate->setObjectName(QStringLiteral("voiceover.generate"));
    m_generate->setSymbol(QStringLiteral("sparkles"), 11);
    m_generate->setTitleFont(12, QFont::DemiBold);
    m_generate->setPadding(12, 7);
    m_generate->setDisabledOpacity(0.55);
    connect(m_generate, &QToolButton::clicked, this, [this] {
        // Client, team and video are read at the click, so a sign-in or new inputs since the last
        // refresh count.
        m_voiceover.generate(
            hostedClient(), { hostedTeamID(), m_inputs.videoID, m_inputs.clientVideoID, m_inputs.durationSeconds });
    });
    row->addWidget(m_generate);
    return header;
}

QWidget *VoiceoverView::buildScriptColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("voiceover.scriptColumn"));
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(8);

    auto *head = new QHBoxLayout;
    head->setSpacing(4);
    m_scriptIcon = new QLabel(column);
    head->addWidget(m_scriptIcon);
    m_scriptTitle = new QLabel(QStringLiteral("SCRIPT"), column);
    m_scriptTitle->setFont(app::kovaFont(10, QFont::DemiBold));
    head->addWidget(m_scriptTitle);
    head->addStretch(1);
    m_wordCount = new QLabel(column);
    m_wordCount->setObjectName(QStringLiteral("voiceover.wordCount"));
    m_wordCount->setFont(app::kovaFont(10));
    head->addWidget(m_wordCount);
    stack->addLayout(head);

    m_scriptFrame = new VoiceFieldFrame(column);
    auto *frameLayout = new QVBoxLayout(m_scriptFrame);
    frameLayout->setContentsMargins(3, 3, 3, 3);
    m_script = new QPlainTextEdit(m_scriptFrame);
    m_script->setObjectName(QStringLiteral("voiceover.script"));
    m_script->setAccessibleName(QStringLiteral("Voiceover script"));
    m_script->setPlaceholderText(QStringLiteral("Write your voiceover script here…"));
    m_script->setFrameShape(QFrame::NoFrame);
    m_script->setFont(app::kovaFont(13));
    // Leaves the editor's background open so that the frame's fill shows through.
    m_script->viewport()->setAutoFillBackground(false);
    m_script->setTabChangesFocus(true);
    m_script->setMinimumHeight(74);
    frameLayout->addWidget(m_script);
    connect(m_script, &QPlainTextEdit::textChanged, this, [this] {
        // The flag is set while syncScriptFromState writes the state's own text into the editor;
        // without it that text would be sent back through setScript.
        if (!m_syncingScript)
            m_voiceover.setScript(m_script->toPlainText());
    });
    stack->addWidget(m_scriptFrame, 1);

    auto *options = new QHBoxLayout;
    options->setSpacing(8);
    auto makeOption = [this, column](const QString &caption, const QString &name) {
        auto *button = new VoiceChromeButton(VoiceChromeButton::Chrome::field, column);
        button->setObjectName(name);
        button->setCaption(caption);
        button->setTitleFont(11, QFont::Medium);
        button->setPadding(8, 6);
        // 98 for the text plus the padding of 8 on each side, because the button counts its
        // padding as part of this width.
        button->setFixedContentWidth(98 + 16);
        return button;
    };
    m_length = makeOption(QStringLiteral("Length"), QStringLiteral("voiceover.length"));
    optionMenu<HostedAILength>(
        m_length, allHostedAILengths(), [this](HostedAILength value) { m_voiceover.setLength(value); });
    m_audience = makeOption(QStringLiteral("Audience"), QStringLiteral("voiceover.audience"));
    optionMenu<HostedAIAudience>(
        m_audience, allHostedAIAudiences(), [this](HostedAIAudience value) { m_voiceover.setAudience(value); });
    m_style = makeOption(QStringLiteral("Style"), QStringLiteral("voiceover.style"));
    optionMenu<HostedAIStyle>(
        m_style, allHostedAIStyles(), [this](HostedAIStyle value) { m_voiceover.setStyle(value); });
    options->addWidget(m_length);
    options->addWidget(m_audience);
    options->addWidget(m_style);
    options->addStretch(1);
    stack->addLayout(options);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_writeScript = new VoiceChromeButton(VoiceChromeButton::Chrome::field, column);
    m_writeScript->setObjectName(QStringLiteral("voiceover.writeScript"));
    m_writeScript->setSymbol(QStringLiteral("wand.and.stars"), 11);
    connect(m_writeScript, &QToolButton::clicked, this, [this] {
        // Unlike Generate, this button stays enabled without a hosted client, so
        // generateHostedScript can be handed a null client.
        m_voiceover.generateHostedScript(hostedClient(),
            { hostedTeamID(), m_inputs.videoID, m_inputs.clientVideoID, m_inputs.durationSeconds },
            m_inputs.scriptTopic);
    });
    actions->addWidget(m_writeScript);
    m_teleprompter = new VoiceChromeButton(VoiceChromeButton::Chrome::field, column);
    m_teleprompter->setObjectName(QStringLiteral("voiceover.teleprompter"));
    m_teleprompter->setSymbol(QStringLiteral("text.badge.plus"), 11);
    m_teleprompter->setTitle(QStringLiteral("Teleprompter"));
    connect(m_teleprompter, &QToolButton::clicked, this, [this] {
        if (m_inputs.onUseScriptInTeleprompter)
            m_inputs.onUseScriptInTeleprompter();
    });
    actions->addWidget(m_teleprompter);
    actions->addStretch(1);
    stack->addLayout(actions);
    return column;
}

QWidget *VoiceoverView::buildSettingsColumn()
{
    // Made without a parent; build hands it to the scroll area, which then owns it.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("voiceover.settingsColumn"));
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    // Each section is a widget of its own, so hiding it also removes its gap in the column. The
    // layout is returned for filling, and parentWidget leads back to the widget.
    auto section = [column, stack](const QString &name) {
        auto *widget = new QWidget(column);
        widget->setObjectName(name);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        stack->addWidget(widget);
        return layout;
    };
    auto menuButton = [column](VoiceChromeButton::Chrome chrome, const QString &name) {
        auto *button = new VoiceChromeButton(chrome, column);
        button->setObjectName(name);
        button->setChevron(true);
        button->setTitleFont(12, QFont::Normal);
        button->setPadding(9, 7);
        button->setFixedContentWidth(180);
        // The rebuild functions fill the menu through menu() and would meet a null pointer without
        // this empty one.
        button->setMenu(new QMenu(button));
        return button;
    };

    QVBoxLayout *provider = section(QStringLiteral("voiceover.providerSection"));
    provider->addWidget(sectionLabel(QStringLiteral("Provider"), column));
    m_provider = menuButton(VoiceChromeButton::Chrome::glass, QStringLiteral("voiceover.provider"));
    provider->addWidget(m_provider);
    // The kinds are fixed, so this menu is filled once, while the voice and model menus follow the
    // state.
    rebuildProviderMenu();

    QVBoxLayout *endpoint = section(QStringLiteral("voiceover.endpointSection"));
    m_endpointSection = endpoint->parentWidget();
    endpoint->addWidget(sectionLabel(QStringLiteral("Endpoint URL"), column));
    m_endpoint = new VoiceGlassField(column);
    m_endpoint->setObjectName(QStringLiteral("voiceover.endpoint"));
    m_endpoint->setAccessibleName(QStringLiteral("Custom voice endpoint URL"));
    m_endpoint->setPlaceholderText(QStringLiteral("https://tts.example.com/v1/speech"));
    // textEdited fires for the user's edits and not for setText, so text copied from the state
    // doesn't come back to it.
    connect(
        m_endpoint, &QLineEdit::textEdited, this, [this](const QString &text) { m_voiceover.setCustomEndpoint(text); });
    endpoint->addWidget(m_endpoint);

    QVBoxLayout *key = section(QStringLiteral("voiceover.apiKeySection"));
    m_keySection = key->parentWidget();
    m_keyTitle = sectionLabel(QString(), column);
    key->addWidget(m_keyTitle);
    m_key = new VoiceGlassField(column);
    m_key->setObjectName(QStringLiteral("voiceover.apiKey"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setAccessibleName(QStringLiteral("API key"));
    key->addWidget(m_key);
    m_saveKey = new VoiceChromeButton(VoiceChromeButton::Chrome::plain, column);
    m_saveKey->setObjectName(QStringLiteral("voiceover.saveKey"));
    m_saveKey->setTitle(QStringLiteral("Save & Load Voices"));
    m_saveKey->setTitleFont(11, QFont::DemiBold);
    m_saveKey->setPadding(0, 2);
    connect(m_saveKey, &QToolButton::clicked, this, &VoiceoverView::saveAPIKey);
    key->addWidget(m_saveKey, 0, Qt::AlignLeft);

    QVBoxLayout *voice = section(QStringLiteral("voiceover.voiceSection"));
    voice->addWidget(sectionLabel(QStringLiteral("Voice"), column));
    // Takes the voice button's place while voices load; refresh shows one and hides the other.
    m_voiceSpinner = new app::BusySpinner(14, column);
    m_voiceSpinner->setObjectName(QStringLiteral("voiceover.voiceSpinner"));
    m_voiceSpinner->setFixedHeight(30);
    voice->addWidget(m_voiceSpinner);
    m_voice = menuButton(VoiceChromeButton::Chrome::field, QStringLiteral("voiceover.voice"));
    voice->addWidget(m_voice);

    QVBoxLayout *model = section(QStringLiteral("voiceover.modelSection"));
    model->addWidget(sectionLabel(QStringLiteral("Model"), column));
    m_model = menuButton(VoiceChromeButton::Chrome::glass, QStringLiteral("voiceover.model"));
    model->addWidget(m_model);

    stack->addStretch(1);
    m_saveAudio = new VoiceChromeButton(VoiceChromeButton::Chrome::field, column);
    m_saveAudio->setObjectName(QStringLiteral("voiceover.saveAudio"));
    m_saveAudio->setSymbol(QStringLiteral("arrow.down.circle"), 11);
    m_saveAudio->setTitle(QStringLiteral("Save Audio"));
    m_saveAudio->setTitleFont(12, QFont::Medium);
    m_saveAudio->setSpacing(5);
    m_saveAudio->setPadding(8, 8);
    m_saveAudio->setFixedContentWidth(180);
    m_saveAudio->setTitleColor(int(Color::textSecondary));
    connect(m_saveAudio, &QToolButton::clicked, this, [this] {
        const std::optional<QString> path = m_voiceover.audioURL();
        if (m_inputs.onSave && path)
            m_inputs.onSave(*path);
    });
    stack->addWidget(m_saveAudio);
    return column;
}

void VoiceoverView::rebuildProviderMenu()
{
    QMenu *menu = m_provider->menu();
    menu->clear();
    for (const VoiceProviderKind kind : allVoiceProviderKinds()) {
        QAction *action = menu->addAction(displayLabel(kind));
        action->setData(rawValue(kind));
        connect(action, &QAction::triggered, this, [this, kind] { selectProvider(int(kind)); });
    }
}

void VoiceoverView::selectProvider(int kind)
{
    // The kind is set first so that the voices are requested for the new provider and not the one
    // before.
    m_voiceover.setProviderKind(VoiceProviderKind(kind));
    m_voiceover.loadVoices(true);
}

void VoiceoverView::rebuildVoiceMenu()
{
    QMenu *menu = m_voice->menu();
    menu->clear();
    for (const ELVoice &voice : m_voiceover.voices()) {
        QAction *action = menu->addAction(voice.name);
        action->setData(voice.voice_id);
        // The slot outlives the loop, so it needs its own copy of the id rather than a reference
        // to the list entry.
        const QString id = voice.voice_id;
        connect(action, &QAction::triggered, this, [this, id] { m_voiceover.setSelectedVoiceID(id); });
    }
}

void VoiceoverView::rebuildModelMenu()
{
    QMenu *menu = m_model->menu();
    menu->clear();
    for (const ELModel &model : voiceModelOptions(m_voiceover.providerKind())) {
        QAction *action = menu->addAction(model.name);
        action->setData(model.id);
        const QString id = model.id;
        connect(action, &QAction::triggered, this, [this, id] { m_voiceover.setSelectedModelID(id); });
    }
}

void VoiceoverView::saveAPIKey()
{
    const QString draft = m_key->text();
    // Cleared at once, before the outcome is known, so the key doesn't linger in the field; after
    // a failure it has to be typed again.
    m_key->clear();
    // The lambda captures nothing and takes everything as parameters: those are kept in the
    // coroutine frame, while captures would be destroyed with the lambda object when this method
    // returns. A QPointer turns null if its object is deleted during the wait.
    auto saving = [](QPointer<VoiceoverView> view, QPointer<VoiceoverState> state, QString key) -> QCoro::Task<void> {
        // QCoro starts a task at once, so the state is still alive here; after the co_await it may
        // not be, hence the check below.
        QCoro::Task<bool> storing = state->saveAPIKey(std::move(key));
        const bool stored = co_await std::move(storing);
        if (stored && state)
            state->loadVoices(true);
        static_cast<void>(view);
    };
    startDetached(saving(this, &m_voiceover, draft), lcVoice(), QStringLiteral("saving an API key"));
}

void VoiceoverView::syncScriptFromState()
{
    const QString script = m_voiceover.script();
    // A change that began with typing comes back here with equal text. Returning keeps the cursor
    // and undo history as they are instead of replacing the document at each keystroke.
    if (m_script->toPlainText() == script)
        return;
    // Through the editor's undo: Ctrl+Z brings back what the state replaced.
    m_syncingScript = true;
    QTextCursor cursor(m_script->document());
    // The edit block joins removing the old text and inserting the new into one undo step, and
    // holds back the change signal until it ends.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(script);
    cursor.endEditBlock();
    // Lowered only after the block has ended, since that is when textChanged arrives. A later undo
    // runs with the flag down, so the restored text reaches the state.
    m_syncingScript = false;
}

// Sets everything from the state without looking at what changed, so it may run at any time and
// any number of times after build.
void VoiceoverView::refresh()
{
    const VoiceoverState &state = m_voiceover;
    const VoiceProviderKind kind = state.providerKind();

    // Header.
    m_error->setVisible(state.errorMessage().has_value());
    if (state.errorMessage())
        m_error->setMessage(*state.errorMessage());
    m_preview->setVisible(state.audioData().has_value());
    m_play->setSymbol(state.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 10);
    m_play->setAccessibleName(state.isPlaying() ? QStringLiteral("Pause preview") : QStringLiteral("Play preview"));
    const std::optional<double> duration = state.audioDuration();
    m_duration->setVisible(duration.has_value());
    // One decimal: 12.34 seconds reads "12.3s".
    if (duration)
        m_duration->setText(QString::asprintf("%.1fs", *duration));
    m_bars->setAnimating(state.isPlaying());
    // One answer feeds the enabled flag, the tooltip and the accessible description, so a disabled
    // button says why.
    const std::optional<QString> blocked = generateBlockedReason();
    m_generate->setEnabled(!blocked);
    m_generate->setToolTip(blocked.value_or(QString()));
    m_generate->setBusy(state.isGenerating());
    m_generate->setTitle(state.isGenerating() ? QStringLiteral("Generating…") : QStringLiteral("Generate"));
    m_generate->setAccessibleDescription(blocked.value_or(QString()));

    // Script column.
    m_wordCount->setText(QStringLiteral("%1 words").arg(wordCount(state.script())));
    m_length->setTitle(label(state.length()));
    m_audience->setTitle(label(state.audience()));
    m_style->setTitle(label(state.style()));
    m_writeScript->setBusy(state.isGeneratingScript());
    m_writeScript->setTitle(state.isGeneratingScript() ? QStringLiteral("Writing...") : QStringLiteral("Write Script"));
    m_writeScript->setEnabled(!state.isGeneratingScript());
    m_teleprompter->setEnabled(!state.script().trimmed().isEmpty());

    // Settings column.
    m_provider->setTitle(displayLabel(kind));
    m_endpointSection->setVisible(kind == VoiceProviderKind::custom);
    // A provider without voices is taken to need a key, so the section also shows before the
    // voices have loaded and goes away once they arrive.
    m_keySection->setVisible(state.voices().isEmpty() && kind != VoiceProviderKind::kovaHosted);
    // sectionLabel capitalises only the text it is created with, so this title does it again here.
    m_keyTitle->setText((displayLabel(kind) + QStringLiteral(" API Key")).toUpper());
    m_key->setPlaceholderText(keyPlaceholder(kind));
    m_voiceSpinner->setVisible(state.isLoadingVoices());
    m_voice->setVisible(!state.isLoadingVoices());
    QString voiceName = QStringLiteral("Select Voice");
    for (const ELVoice &voice : state.voices()) {
        if (voice.voice_id == state.selectedVoiceID()) {
            voiceName = voice.name;
            break;
        }
    }
    m_voice->setTitle(voiceName);
    // An id that isn't among the kind's options is shown as it is.
    QString modelName = state.selectedModelID();
    for (const ELModel &model : voiceModelOptions(kind)) {
        if (model.id == state.selectedModelID()) {
            modelName = model.name;
            break;
        }
    }
    m_model->setTitle(modelName);
    // onSave gets the file path, so audio that is in memory but has no path can't be offered for
    // saving.
    m_saveAudio->setVisible(state.audioData().has_value() && state.audioURL().has_value());
}

// Icons and palettes hold the colours they were made with and have to be made again. The painted
// controls look colours up while painting, so for them a repaint of the children is enough.
void VoiceoverView::applyTheme()
{
    m_headerIcon->setPixmap(symbol(QStringLiteral("waveform"), 12, Color::blue, this));
    m_scriptIcon->setPixmap(symbol(QStringLiteral("text.alignleft"), 9, Color::textTertiary, this));
    setTextColor(m_title, Color::textPrimary);
    setTextColor(m_scriptTitle, Color::textTertiary);
    setTextColor(m_wordCount, Color::textTertiary);
    setTextColor(m_duration, Color::textTertiary);
    for (QLabel *label : m_sectionLabels)
        setTextColor(label, Color::textTertiary);
    QPalette palette = m_script->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, viewColor(Color::textPrimary));
    palette.setColor(QPalette::PlaceholderText, app::withOpacity(viewColor(Color::textTertiary), 0.6));
    m_script->setPalette(palette);
    m_endpoint->applyTheme();
    m_key->applyTheme();
    m_voiceSpinner->setColor(viewColor(Color::textTertiary));
    const QList<QWidget *> all = findChildren<QWidget *>();
    for (QWidget *widget : all)
        widget->update();
    update();
}

void VoiceoverView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Voices are requested when the panel is shown and not in the constructor, and this call is
    // repeated at each later show.
    m_voiceover.loadVoices(false);
}

void VoiceoverView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The scroll area and the columns fill no background of their own, so this colour shows
    // through them.
    painter.fillRect(rect(), viewColor(Color::paneBackground));
    painter.setPen(Qt::NoPen);
    const QColor divider = viewColor(Color::hairline);
    const QWidget *header = findChild<QWidget *>(QStringLiteral("voiceover.header"));
    const QWidget *scroll = findChild<QWidget *>(QStringLiteral("voiceover.settingsScroll"));
    // QRect::bottom() is the last row inside: a header 48 high ends at row 47, so the line falls
    // on row 48, the gap build leaves open.
    if (header)
        painter.fillRect(QRect(0, header->geometry().bottom() + 1, width(), 1), divider);
    // Starts below the horizontal line, in the column left free beside the scroll area. The height
    // runs past the lower edge and is clipped there.
    if (header && scroll)
        painter.fillRect(QRect(scroll->geometry().left() - 1, header->geometry().bottom() + 2, 1, height()), divider);
}

} // namespace ombrix::voice
