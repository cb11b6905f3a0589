#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <list>
#include <optional>
#include <stop_token>

class QMimeData;

namespace ombrix::editor {

class EditorScreenState;

// Media dropped on the editor screen, imported into the open take: a video onto the
// screen lane, an audio file onto the voice lane, an image as a logo overlay, placed
// at the screen's display time (a live scrub time, else the playhead). Only the
// first item that offers something counts, in this order: a URI list (its first
// URL), a media type (video/*, audio/*, PNG, JPEG, TIFF; its bytes read as a URL),
// plain text (a URL when it parses as one, else a path). Only a local file URL
// naming an existing regular file is imported; anything else ends in "Import
// failed". An import runs as a coroutine with a sticky toast naming the file and a
// "Cancel" action; cancelled, or when the drop handler goes with its screen, it adds
// nothing and leaves no file. GUI thread.
class EditorMediaDrop final : public QObject {
    Q_OBJECT
public:
    explicit EditorMediaDrop(EditorScreenState &screen, QObject *parent = nullptr);
    ~EditorMediaDrop() override;

    // What the drag offers at all (the screen's highlight shows only for these).
    static bool offersMedia(const QMimeData &data);
    // The first offered item as a URL; none when it offers nothing or does not read as
    // a URL (`offered` tells the two apart).
    static std::optional<QUrl> droppedURL(const QMimeData &data, bool *offered = nullptr);
    // A local file URL naming an existing regular file (no folder, device or pipe).
    static bool isImportableFile(const QUrl &url);

    // Handles a drop and returns at once: false when nothing of it is media.
    bool handleDrop(const QMimeData &data);
    // Stops every running import (each toast's "Cancel" stops its own).
    void cancel();
    bool isImporting() const { return !m_running.empty(); }

Q_SIGNALS:
    // An import ended (added, failed or cancelled).
    void importFinished();

private:
    struct Running {
        quint64 id = 0;
        std::stop_source stop;
        QUuid toast;
    };
    QCoro::Task<void> importFile(QUrl url, double time, quint64 id, std::stop_token stop);
    void failed(const QString &detail);
    void finished(quint64 id);

    EditorScreenState &m_screen;
    std::list<Running> m_running;
    quint64 m_nextID = 0;
};

} // namespace ombrix::editor
