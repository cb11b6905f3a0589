/*
 * Draws the editor's share button, fills its menu and works out which link a take is shared under.
 * ShareLinkInputs::read takes a snapshot of the screen, the controller and the take's record, and
 * shareLinkRules picks a link or a page token from it; the button's face, the copy row and the
 * copy action all start from that snapshot. The menu is built anew at each opening, so its rows
 * show the state of that moment. Work that has to wait runs in detached coroutines that hold
 * QPointers, since the button or the editor may be gone when they resume.
 */
#include "editor/screen/ShareMenu.h"

#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/ShareActions.h"
#include "editor/screen/TransportBar.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/Detached.h"
#include "foundation/Logging.h"
#include "library/RecordingMeta.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/StandardFileChooser.h"
#include "services/ui/SymbolImage.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcShareMenu, "Ombrix.Editor")

namespace {

using app::KovaTheme::Color;

// No controller counts as not exporting.
bool isExporting(const exporting::ExportController *exporter)
{
    return exporter && exporter->state().kind == exporting::ExportController::State::Case::exporting;
}

} // namespace

// Callers compare the result with cleared tokens and links, so both sides need the trimmed form: "
// ab12 " becomes "ab12", and a token of blanks becomes none.
std::optional<QString> trimmedShareToken(const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    QString trimmed = token->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Text such as "s/ab12" is a valid relative URL to QUrl, so the scheme is tested as well; without
// that test a link that leads nowhere on its own would pass.
std::optional<QUrl> parsedShareURL(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// Collects values only and decides nothing, which keeps shareLinkRules free of the screen and lets
// it run on made-up inputs.
ShareLinkInputs ShareLinkInputs::read(const EditorScreenState &screen)
{
    ShareLinkInputs in;
    // The window's one controller: its share and its last hosted share count only when
    // they are this take's.
    if (const exporting::ExportController *exporter = screen.exporter()) {
        if (exporter->state().kind == exporting::ExportController::State::Case::shared
            && exporter->stateRecordingID() == screen.meta().id)
            in.sharedStateURL = exporter->state().url;
    }
    if (const exporting::ExportController::LastHostedShare *last = screen.lastHostedShareOfTake())
        in.lastHostedShareURL = last->url;
    in.rememberedToken = screen.rememberedHostedShareToken();
    in.rememberedURL = screen.rememberedHostedShareURL();
    in.clearedTokens = screen.clearedHostedShareTokens();
    // The record is fetched once, so the token, link and API base belong to the same share.
    const library::RecordingMeta meta = screen.shareRecord();
    in.recordToken = meta.hostedShareToken;
    in.recordURL = meta.hostedShareURL;
    in.recordAPIBaseURL = meta.hostedShareAPIBaseURL;
    return in;
}

// The first source that has an answer wins: the share just finished, the remembered one, the
// controller's last one, then the take's record. The cleared tokens are consulted for the
// remembered share and the record. At most one of the two parts of the answer is set, and both
// empty means nothing to link to.
ShareLinkAnswer shareLinkRules(const ShareLinkInputs &in)
{
    if (in.sharedStateURL)
        return { in.sharedStateURL, std::nullopt };
    if (in.rememberedToken && !in.clearedTokens.contains(*in.rememberedToken) && in.rememberedURL)
        return { in.rememberedURL, std::nullopt };
    if (in.lastHostedShareURL)
        return { in.lastHostedShareURL, std::nullopt };
    const std::optional<QString> token = trimmedShareToken(in.recordToken);
    // With a record token " ab12 " and "ab12" among the cleared tokens, the trimmed form is found
    // and the answer is empty, even if the record still holds a link.
    if (!token || in.clearedTokens.contains(*token))
        return {};
    if (const std::optional<QUrl> stored = parsedShareURL(in.recordURL))
        return { stored, std::nullopt };
    // The token is known but no usable link is stored: copyCurrentShareLink has to build the
    // page's address from it.
    return { std::nullopt, token };
}

// These are the same two conditions shareAccessDecision checks before an update. Keep them in
// step, or the menu would choose an update that is then refused.
bool hasHostedShare(const std::optional<QString> &token, const std::optional<QString> &apiBaseURL)
{
    // A blank token is none: an update without a token could not name the share.
    return trimmedShareToken(token).has_value() && parsedShareURL(apiBaseURL).has_value();
}

bool hasShare(const ShareLinkInputs &inputs)
{
    const ShareLinkAnswer answer = shareLinkRules(inputs);
    return answer.link || answer.pageToken || hasHostedShare(inputs.recordToken, inputs.recordAPIBaseURL);
}

// The title " Demo 1/2 " becomes "Demo 1-2.mp4" for a video kind and "Demo 1-2.gif" for a GIF.
QString suggestedExportFileName(const std::optional<QString> &sourceTitle, ExportKind kind)
{
    const QString extension = kind == ExportKind::gif ? QStringLiteral(".gif") : QStringLiteral(".mp4");
    QString base;
    if (sourceTitle) {
        // A "/" would name a folder; control characters have no place in a file name.
        for (const QChar c : sourceTitle->trimmed()) {
            if (c == QLatin1Char('/'))
                base.append(QLatin1Char('-'));
            else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
                base.append(c);
        }
        // Dropping a character can expose a space the first trim did not reach: a zero-width space
        // followed by " clip" leaves " clip", which needs trimming again.
        base = base.trimmed();
    }
    // A missing or blank title, or one made only of dropped characters, is empty by now. "." and
    // ".." are names of folders, not of files.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        base = QStringLiteral("Ombrix Recording");
    // At most 255 bytes with the extension, cut between whole characters.
    while ((base + extension).toUtf8().size() > 255) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base + extension;
}

// Only describes the panel and opens nothing; the parent window is left for exportWithPreset to
// fill in.
platform::FileChooserRequest exportPanelRequest(
    ExportKind kind, const std::optional<QString> &sourceTitle, const QString &lastExportDirectory)
{
    platform::FileChooserRequest request;
    request.mode = platform::FileChooserRequest::Mode::save;
    request.prompt = QStringLiteral("Export");
    request.title = QStringLiteral("Export ") + exporting::exportKindDisplayName(kind);
    request.suggestedName = suggestedExportFileName(sourceTitle, kind);
    if (kind == ExportKind::gif) {
        request.nameFilters = { QStringLiteral("GIF image (*.gif)") };
        request.defaultSuffix = QStringLiteral("gif");
    } else {
        request.nameFilters = { QStringLiteral("MPEG-4 video (*.mp4)") };
        request.defaultSuffix = QStringLiteral("mp4");
    }
    // A stored folder that is gone counts as none.
    if (!lastExportDirectory.isEmpty() && QFileInfo(lastExportDirectory).isDir())
        request.directory = lastExportDirectory;
    else
        request.directory = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return request;
}

// The wording depends on the same question copyOrUploadVideoIDForAgent asks when the row is
// chosen: with an id it copies, without one it uploads first. Change them together.
QString agentRowTitle(bool hasRemoteVideoID)
{
    return hasRemoteVideoID ? QStringLiteral("Copy ID for agent") : QStringLiteral("Upload and copy ID for agent");
}

QString agentRowHelp(bool hasRemoteVideoID, const QString &commandName)
{
    if (hasRemoteVideoID)
        return QStringLiteral("Copy the remote video ID. Paste it to your agent and ask it to run `") + commandName
            + QStringLiteral(" set-edit <id> ...` or `") + commandName + QStringLiteral(" info <id>`.");
    return QStringLiteral("Ombrix will upload this project, then copy the resulting video ID to your clipboard so "
                          "your agent can run `")
        + commandName + QStringLiteral(" set-edit <id> …`.");
}

// A null chooser means the shared one. A chooser passed in is held by plain reference across the
// wait, so it must outlive the open panel.
QCoro::Task<void> exportWithPreset(
    QPointer<EditorScreenState> screen, ExportKind kind, QPointer<QWidget> parent, platform::FileChooser *chooser)
{
    if (!screen || !screen->exporter())
        co_return;
    platform::FileChooser &panels = chooser ? *chooser : app::StandardFileChooser::shared();
    platform::FileChooserRequest request
        = exportPanelRequest(kind, screen->meta().sourceTitle, screen->lastExportDirectoryPath());
    request.window = parent.data();
    auto choosing = panels.choose(request);
    const std::optional<QString> path = co_await choosing;
    // The editor may have closed while the panel was open, and a cancelled panel gives no path.
    // The controller is fetched again below for the same reason, not kept from before the wait.
    if (!screen || !path || path->isEmpty())
        co_return;
    exporting::ExportController *exporter = screen->exporter();
    if (!exporter)
        co_return;
    // Stored before the export starts, so the folder is offered next time even if this export
    // fails.
    screen->setLastExportDirectoryPath(QFileInfo(*path).absolutePath());
    // The edit state, voiceover and settings are read after the panel has closed, so the export
    // takes them as they are then.
    exporter->exportTake(screen->state(), screen->voiceoverAudio(), kind, currentExportSettings(*screen), false,
        QUrl::fromLocalFile(*path));
}

// The screen is kept as a reference and read on each paint and each opening of the menu, so it
// must outlive the button.
ShareMenuButton::ShareMenuButton(EditorScreenState &screen, QWidget *parent)
    : QToolButton(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("transport.shareMenu"));
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(editorFont(12, QFont::DemiBold));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("transport.shareMenu.menu"));
    // QMenu hides its actions' tooltips by default, and the agent row carries its explanation in
    // one.
    m_menu->setToolTipsVisible(true);
    setMenu(m_menu);
    // Rebuilding just before the menu shows means no row has to follow changes while the menu is
    // closed.
    connect(m_menu, &QMenu::aboutToShow, this, &ShareMenuButton::rebuildMenu);
    // The face changes with the take's share; assistive technologies read what it shows.
    const auto refresh = [this] {
        setAccessibleName(showsUpdate() ? tr("Update") : tr("Share"));
        updateGeometry();
        update();
    };
    if (exporting::ExportController *exporter = m_screen.exporter())
        connect(exporter, &exporting::ExportController::stateChanged, this, refresh);
    connect(&m_screen, &EditorScreenState::metaChanged, this, refresh);
    refresh();
}

// Nothing is cached: the painted face and the accessible name ask the same question anew each
// time.
bool ShareMenuButton::showsUpdate() const
{
    return hasShare(ShareLinkInputs::read(m_screen));
}

// The wider of the two words is used, so the button keeps its width when the face changes. With 46
// pixels of text and a font height of 15 the hint is 95 by 33.
QSize ShareMenuButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int text = std::max(
        metrics.horizontalAdvance(QStringLiteral("Update")), metrics.horizontalAdvance(QStringLiteral("Share")));
    // 14 in, the symbol, 6, the text, 14 in; 7 above and below; room for the shadow.
    return { 14 + 11 + 6 + text + 14 + 4, std::max(metrics.height(), 11) + 14 + 4 };
}

// Paints the whole face itself without calling QToolButton's painting, so neither the style's
// frame nor its menu arrow appears.
void ShareMenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so shadow, capsule, symbol and text fade together.
    if (isExporting(m_screen.exporter()) || !isEnabled())
        painter.setOpacity(0.55);
    const QColor accent = app::KovaTheme::color(Color::orange);
    // The insets add up to 4 pixels each way, the room sizeHint() reserves for the shadow: 2 and 2
    // across, 1 above and 3 below.
    const QRectF body = QRectF(rect()).adjusted(2, 1, -2, -3);
    // Three capsules reaching 3, 2 and 1 pixels out are laid over each other at a third of the
    // strength each, so the shadow is strongest next to the body and fades outward. The body is
    // painted afterwards and covers the middle.
    for (int i = 3; i >= 1; --i) {
        QPainterPath glow;
        const QRectF ring = body.translated(0, 2).adjusted(-i, -i, i, i);
        glow.addRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        painter.fillPath(glow, app::withOpacity(accent, 0.25 / 3));
    }
    QPainterPath capsule;
    capsule.addRoundedRect(body, body.height() / 2, body.height() / 2);
    painter.fillPath(capsule, isDown() ? accent.darker(110) : accent);
    const bool update = showsUpdate();
    // The symbol is placed by its centre: 14 of padding plus half of its 11 pixels. The text then
    // starts at 14 + 11 + 6 = 31 from the body's left edge, the same sums as in sizeHint().
    drawEditorSymbol(painter,
        update ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("square.and.arrow.up"), 11, Qt::white,
        QPointF(body.left() + 14 + 5.5, body.center().y()), devicePixelRatioF());
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(body.left() + 14 + 11 + 6, body.top(), body.width(), body.height()),
        Qt::AlignVCenter | Qt::AlignLeft, update ? tr("Update") : tr("Share"));
}

void ShareMenuButton::rebuildMenu()
{
    // clear() drops the rows but keeps the submenus made by addMenu(): they go too.
    const QList<QMenu *> submenus = m_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    m_menu->clear();
    qDeleteAll(submenus);
    const QColor ink = app::KovaTheme::color(Color::textPrimary);
    // A symbol that does not exist gives an empty icon, and the row still appears with its text.
    const auto icon = [&ink](const char *name) {
        const QString symbol = QString::fromLatin1(name);
        return app::SymbolImage::exists(symbol) ? app::SymbolImage::icon(symbol, QSize(14, 14), ink) : QIcon();
    };
    const QPointer<EditorScreenState> screen = &m_screen;
    const QPointer<QWidget> self = this;

    // Who may use the link: a new share with that access, or the take's hosted share
    // updated to it.
    m_menu->addSection(tr("Share access"));
    const exporting::ExportController::LastHostedShare *last = m_screen.lastHostedShareOfTake();
    const std::optional<QString> permission
        = shareMenuPermission(m_screen.shareRecord().hostedSharePermission, last ? last->permission : std::nullopt);
    // The value is what is sent as the access level and compared with the stored one, so it stays
    // untranslated; only the title goes through tr().
    const struct {
        const char *title;
        const char *value;
        const char *symbol;
    } access[] = {
        { "View only", "view", "eye" }, { "Allow comments", "comment", "bubble.left.and.bubble.right" },
        { "Allow edit && re-record", "edit", "pencil.and.outline" }, // "&&": a plain "&", no mnemonic
    };
    for (const auto &row : access) {
        // The chosen level shows the checkmark in place of its symbol.
        const bool chosen = permission == QString::fromLatin1(row.value);
        QAction *action = m_menu->addAction(icon(chosen ? "checkmark" : row.symbol), tr(row.title));
        action->setObjectName(QStringLiteral("share.access.") + QString::fromLatin1(row.value));
        action->setCheckable(true);
        action->setChecked(chosen);
        // A click toggles the checkmark by itself, but the next opening sets it from the take's
        // share again. Choosing the level already in force also triggers the row, and so renders
        // the take again.
        connect(action, &QAction::triggered, this,
            [this, value = QString::fromLatin1(row.value)] { setShareAccess(value); });
    }

    m_menu->addSection(tr("Export"));
    QMenu *settings = m_menu->addMenu(exportSettingsTitle(currentExportSettings(m_screen)));
    settings->setObjectName(QStringLiteral("share.settings"));
    fillExportSettingsMenu(*settings, m_screen);
    for (const ExportKind kind :
        { ExportKind::web1080, ExportKind::fourK, ExportKind::vertical, ExportKind::square, ExportKind::gif }) {
        // Indexed by the numeric value of the kind, so the order must follow the ExportKind
        // enumeration. A new kind in the loop needs its symbol here, or the index would run past
        // the end.
        static const char *const symbols[]
            = { "rectangle.on.rectangle.angled", "tv", "iphone", "square", "photo.stack" };
        QAction *action = m_menu->addAction(icon(symbols[int(kind)]), exporting::exportKindDisplayName(kind));
        action->setObjectName(QStringLiteral("share.export.") + exporting::exportKindDisplayName(kind));
        // m_chooser is read at the click, not when the menu is built. The coroutine gets guarded
        // pointers because the file panel can outlast both the button and the editor.
        connect(action, &QAction::triggered, this, [screen, kind, self, this] {
            startDetached(exportWithPreset(screen, kind, self, m_chooser), lcShareMenu(), QStringLiteral("an export"));
        });
    }

    m_menu->addSection(tr("Copy"));
    const std::optional<QString> videoID = m_screen.hostedVideoID();
    QAction *agent = m_menu->addAction(icon("terminal"), agentRowTitle(videoID.has_value()));
    agent->setToolTip(agentRowHelp(videoID.has_value(), api::cliCommandName()));
    agent->setObjectName(QStringLiteral("share.agentID"));
    connect(agent, &QAction::triggered, this, &ShareMenuButton::copyOrUploadVideoIDForAgent);
    // The same test as showsUpdate(), so the copy row goes with the "Update" face.
    if (hasShare(ShareLinkInputs::read(m_screen))) {
        QAction *copy = m_menu->addAction(icon("link"), tr("Copy current share link"));
        connect(copy, &QAction::triggered, this, &ShareMenuButton::copyCurrentShareLink);
    }

    m_menu->addSeparator();
    QMenu *post = m_menu->addMenu(icon("paperplane.fill"), tr("Post to…"));
    // Tooltip visibility belongs to each menu and is not inherited by a submenu, so it is switched
    // on here as well.
    post->setToolTipsVisible(true);
    QAction *email = post->addAction(icon("envelope"), tr("Send via Email"));
    email->setObjectName(QStringLiteral("share.email"));
    email->setToolTip(tr("Render the recording and attach it to a new message in your mail program."));
    connect(email, &QAction::triggered, this, &ShareMenuButton::sendViaEmail);
    post->addSeparator();
    const struct {
        const char *title;
        const char *symbol;
    } soon[] = {
        { "X / Twitter (coming soon)", "bird" },
        { "LinkedIn (coming soon)", "briefcase" },
        { "YouTube (coming soon)", "play.rectangle" },
        { "Notion (coming soon)", "doc.text" },
    };
    // These rows are disabled and connected to nothing; they only announce what is planned.
    for (const auto &row : soon)
        post->addAction(icon(row.symbol), tr(row.title))->setEnabled(false);
}

// A token without a usable API base cannot be updated, so such a take gets a new share instead.
void ShareMenuButton::setShareAccess(const QString &permission)
{
    // A share made of this take in this session is its share too: it is updated.
    const library::RecordingMeta meta = m_screen.shareRecord();
    if (hasHostedShare(meta.hostedShareToken, meta.hostedShareAPIBaseURL)) {
        updateHostedSharePermission(m_screen, permission);
        return;
    }
    startNewShare(permission);
}

void ShareMenuButton::startNewShare(const QString &permission)
{
    // One new share at a time: a choice made while the first still waits (for the
    // workspaces) is ignored.
    if (m_startingShare)
        return;
    m_startingShare = true;
    // The lambda captures nothing on purpose: a coroutine keeps its parameters in its frame but
    // not the captures of the lambda it came from, and this lambda is gone when the function
    // returns.
    const auto run
        = [](QPointer<ShareMenuButton> self, QPointer<EditorScreenState> screen, QString level) -> QCoro::Task<void> {
        auto creating = createShare(screen, level);
        co_await std::move(creating);
        // createShare returns normally for a refusal too, so the next choice is accepted after
        // either outcome. The button may have been destroyed during the wait.
        if (self)
            self->m_startingShare = false;
    };
    startDetached(run(this, &m_screen, permission), lcShareMenu(), QStringLiteral("a new share"));
}

void ShareMenuButton::copyOrUploadVideoIDForAgent()
{
    if (const std::optional<QString> id = m_screen.hostedVideoID()) {
        m_screen.copyVideoIDForAgent(*id);
        return;
    }
    // Set before the share is started, so the request for a copy already stands when the upload
    // finishes.
    m_screen.setPendingClaudeIDCopy(true);
    m_screen.toasts().post(app::ToastCenter::Level::info, QStringLiteral("Uploading for your agent…"),
        QStringLiteral("Ombrix will copy the video ID to your clipboard as soon as the upload finishes."));
    startNewShare(QStringLiteral("view"));
}

void ShareMenuButton::sendViaEmail()
{
    // Without an export controller the row does nothing.
    if (exporting::ExportController *exporter = m_screen.exporter())
        exporter->postToSocial(m_screen.state(), m_screen.voiceoverAudio(), exporting::SocialPlatform::messages,
            currentExportSettings(m_screen));
}

// A known link is copied at once. With only a page token the backend configuration has to be read
// first, so that case finishes later in a coroutine; both end in the same closure, which copies
// and reports.
void ShareMenuButton::copyCurrentShareLink()
{
    const ShareLinkAnswer answer = shareLinkRules(ShareLinkInputs::read(m_screen));
    const QPointer<EditorScreenState> screen = &m_screen;
    // May run after the editor has closed, hence the guarded pointer. No link at all ends in a
    // warning and leaves the clipboard alone.
    const auto copied = [screen](const std::optional<QUrl> &link) {
        if (!screen)
            return;
        app::ToastCenter &toasts = screen->toasts();
        if (!link) {
            toasts.post(app::ToastCenter::Level::warning, QStringLiteral("No share link yet"),
                QStringLiteral("Generate a share link first."));
            return;
        }
        screen->copyText(link->toString());
        toasts.post(app::ToastCenter::Level::success, QStringLiteral("Share link copied"), link->toString());
    };
    // An answer with neither part goes this way too, and the closure shows its warning.
    if (answer.link || !answer.pageToken) {
        copied(answer.link);
        return;
    }
    // The share page of the active backend, else the hosted host's "/s/<token>"; no
    // link when neither is a web address.
    const auto page = [](QString token, decltype(copied) done) -> QCoro::Task<void> {
        const QUrl host(
            api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost)));
        // A host that is not a web address leaves the fallback empty, and shareURL() is then given
        // an empty URL in its place.
        std::optional<QUrl> fallback;
        if (host.isValid() && (host.scheme() == QLatin1String("https") || host.scheme() == QLatin1String("http")))
            fallback = QUrl(host.toString(QUrl::StripTrailingSlash) + QStringLiteral("/s/") + token);
        auto reading = api::SupabaseShareConfig::current();
        const api::SupabaseShareConfig config = co_await reading;
        const QUrl link = config.shareURL(token, fallback.value_or(QUrl()));
        // The result is tested whichever source it came from: an empty fallback that comes back
        // unchanged is not valid, so the warning appears instead of an empty copy.
        const bool web
            = link.isValid() && (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http"));
        done(web ? std::optional<QUrl>(link) : std::nullopt);
    };
    startDetached(page(*answer.pageToken, copied), lcShareMenu(), QStringLiteral("the share link"));
}

} // namespace ombrix::editor
