/*
 * Turns a drop on the editor into a background import and reports the outcome in toasts.
 * handleDrop() reads a URL from the drop, refuses what is not a regular local file, records a
 * running entry with its own stop source and toast, and starts the importFile() coroutine. The
 * toast's action and the coroutine know the entry by id and not by reference, so they cope with an
 * entry that is already gone. The coroutine holds guarded pointers, because the objects it uses
 * can be destroyed while it waits. On its way out it calls finished(), which removes entry and
 * toast before any result toast is posted.
 */
#include "editor/screen/EditorMediaDrop.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "foundation/Detached.h"
#include "foundation/Error.h"
#include "media/MediaError.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeData>

#include <filesystem>

namespace ombrix::editor {

namespace {

// Free functions have no tr() of their own, so this looks texts up under the class's translation
// context.
QString dropText(const char *text)
{
    return QCoreApplication::translate("EditorMediaDrop", text);
}

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

// Video and audio match by prefix, images by exact type: video/webm counts, image/gif does not.
bool isMediaType(const QString &format)
{
    return format.startsWith(QLatin1String("video/")) || format.startsWith(QLatin1String("audio/"))
        || format == QLatin1String("image/png") || format == QLatin1String("image/jpeg")
        || format == QLatin1String("image/tiff");
}

// A string as a URL: one with a scheme as it reads, else a path made a file URL.
std::optional<QUrl> urlOfString(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // A drive path such as C:/clip.mp4 parses as a URL with the scheme "c", so a one-letter scheme
    // is taken as part of a path.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(text);
}

// Rethrowing is the way to find the type behind the pointer, which must not be null. An Error
// gives its user message, or a general text when that is empty.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        const QString message = e.userMessage();
        return message.isEmpty() ? dropText("Ombrix could not read media from that file.") : message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return dropText("Ombrix could not read media from that file.");
    }
}

// Any exception other than a MediaError of kind Cancelled counts as a real failure.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const media::MediaError &e) {
        return e.kind() == media::MediaError::Kind::Cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

EditorMediaDrop::EditorMediaDrop(EditorScreenState &screen, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
{
}

EditorMediaDrop::~EditorMediaDrop()
{
    // Closing the screen stops what it started; its progress toasts go with it.
    cancel();
    // The coroutines may still be waiting, and once this object is gone they skip finished(), so
    // their toasts have to be dismissed here.
    for (const Running &running : m_running)
        m_screen.toasts().dismiss(running.toast);
}

bool EditorMediaDrop::offersMedia(const QMimeData &data)
{
    // A drag is judged by its format names alone, without fetching its data.
    if (data.hasFormat(kUriList) || data.hasFormat(kPlainText))
        return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(), isMediaType);
}

std::optional<QUrl> EditorMediaDrop::droppedURL(const QMimeData &data, bool *offered)
{
    // Set to true first, so each early return below reports "offered but unreadable". Only the end
    // of the method, where no format matched, sets it back.
    if (offered)
        *offered = true;
    if (data.hasFormat(kUriList)) {
        // A URI list settles the matter: when its first URL is missing or invalid, the other
        // formats are not tried.
        const QList<QUrl> urls = data.urls();
        if (urls.isEmpty() || !urls.first().isValid())
            return std::nullopt;
        return urls.first();
    }
    const QStringList formats = data.formats();
    for (const QString &format : formats) {
        if (!isMediaType(format))
            continue;
        // The bytes of a media type are read as a URL, never as media of their own.
        const QByteArray bytes = data.data(format);
        // Data this long, or holding a zero byte, is not taken for a URL.
        if (bytes.size() > 8192 || bytes.contains('\0'))
            return std::nullopt;
        const QUrl url(QString::fromUtf8(bytes).trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().size() <= 1)
            return std::nullopt;
        return url;
    }
    // Only the first line counts, so "/tmp/a.mov" followed by "/tmp/b.mov" gives the first path.
    // An empty first line gives no URL, though the drop still counts as offered.
    if (data.hasFormat(kPlainText))
        return urlOfString(data.text().section(QLatin1Char('\n'), 0, 0));
    if (offered)
        *offered = false;
    return std::nullopt;
}

bool EditorMediaDrop::isImportableFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return false;
    std::error_code error;
    // With an error code a missing file gives false instead of an exception. Links are followed,
    // so a link to a regular file passes.
    return std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), error) && !error;
}

bool EditorMediaDrop::handleDrop(const QMimeData &data)
{
    bool offered = false;
    const std::optional<QUrl> url = droppedURL(data, &offered);
    if (!offered)
        return false;
    if (!url || !isImportableFile(*url)) {
        // The failure has been reported to the user, so the drop counts as handled.
        failed(dropText("Ombrix could not read the dropped file URL."));
        return true;
    }
    // Read at the moment of the drop, so the media lands there even if the playhead moves during
    // the import.
    const double time = m_screen.displayTime();
    // A std::list keeps this reference valid while other entries come and go.
    Running &running = m_running.emplace_back();
    running.id = ++m_nextID;
    const QString name = QFileInfo(url->toLocalFile()).fileName();
    const quint64 id = running.id;
    QPointer<EditorMediaDrop> self(this);
    running.toast = m_screen.toasts().post(app::ToastCenter::Level::info, dropText("Importing media"), name,
        { { dropText("Cancel"),
            [self, id] {
                if (!self)
                    return;
                // If the import has already ended, no id matches and the action does nothing.
                for (Running &r : self->m_running) {
                    if (r.id == id)
                        r.stop.request_stop();
                }
            } } },
        true);
    // Started last: the coroutine may finish at once, and finished() needs the entry and its toast
    // in place. The entry may be erased by then, so it must not be used after this line.
    startDetached(importFile(*url, time, id, running.stop.get_token()), lcEditor(), QStringLiteral("media import"));
    return true;
}

// The arguments are taken by value because the coroutine can outlive the locals of handleDrop().
QCoro::Task<void> EditorMediaDrop::importFile(QUrl url, double time, quint64 id, std::stop_token stop)
{
    QPointer<EditorMediaDrop> self(this);
    QPointer<EditorState> state(&m_screen.state());
    QPointer<app::ToastCenter> toasts(&m_screen.toasts());
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    std::optional<ImportedMediaKind> kind;
    std::exception_ptr error;
    try {
        if (state)
            kind = co_await state->importMedia(url, time, false, stop);
    } catch (...) {
        // The error is kept for later so that finished() runs first after success and failure
        // alike.
        error = std::current_exception();
    }
    if (self)
        self->finished(id);
    if (!toasts)
        co_return;
    if (error) {
        // A cancelled import ends quietly, whether the exception says so or a stop was requested
        // and something else failed because of it.
        if (!isCancellation(error) && !stop.stop_requested())
            toasts->post(app::ToastCenter::Level::error, dropText("Import failed"), messageOf(error));
        co_return;
    }
    if (stop.stop_requested() || !kind)
        co_return;
    switch (*kind) {
    case ImportedMediaKind::video:
        toasts->post(app::ToastCenter::Level::success, dropText("Video imported"), name);
        break;
    case ImportedMediaKind::audio:
        toasts->post(app::ToastCenter::Level::success, dropText("Audio imported"), name);
        break;
    case ImportedMediaKind::logo:
        toasts->post(app::ToastCenter::Level::success, dropText("Logo added"), name);
        break;
    }
}

void EditorMediaDrop::finished(quint64 id)
{
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        if (it->id != id)
            continue;
        m_screen.toasts().dismiss(it->toast);
        // Erasing makes the iterator invalid, so the loop must end right after.
        m_running.erase(it);
        break;
    }
    // Sent after the removal, so isImporting() is already false for listeners if this was the last
    // import.
    Q_EMIT importFinished();
}

void EditorMediaDrop::cancel()
{
    // This only asks. The entries stay, and isImporting() stays true, until each coroutine reaches
    // finished().
    for (Running &running : m_running)
        running.stop.request_stop();
}

void EditorMediaDrop::failed(const QString &detail)
{
    m_screen.toasts().post(app::ToastCenter::Level::error, dropText("Import failed"), detail);
}

} // namespace ombrix::editor
