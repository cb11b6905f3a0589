#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ombrix::editor {

// One peak list: the audio file as it is now (its canonical path, size and
// modification time, so that a replaced file is decoded afresh) and the count asked.
struct WaveformKey {
    QString canonicalPath;
    int count = 0;
    qint64 size = 0;
    qint64 modifiedMs = 0;

    friend bool operator==(const WaveformKey &, const WaveformKey &) = default;
};
size_t qHash(const WaveformKey &key, size_t seed = 0);

// The peak levels of an audio file's first track: the largest sample magnitude
// (capped at 1) of each of about `count` equal buckets, read as 22050 Hz mono
// float and streamed, never held whole. Empty when the file has no audio, no
// positive duration, cannot be read, or `stop` was requested. Blocking.
std::vector<float> extractWaveformPeaks(const QString &path, int count, std::stop_token stop = {});

// Peak lists of audio files for the timeline's waveforms. Requests, the lists and
// the completions live on the thread that owns the cache (the GUI thread); decoding
// runs on the cache's own worker. Lists are kept in memory for the cache's life and
// on disk in the user cache folder ("Ombrix/Waveforms"), never beside the audio file.
class WaveformCache : public QObject {
    Q_OBJECT
public:
    using Extractor = std::function<std::vector<float>(const QString &path, int count, std::stop_token stop)>;
    using Completion = std::function<void(const std::vector<float> &peaks)>;

    // `diskFolder` empty: the user cache folder's "Ombrix/Waveforms", looked up at
    // each use.
    explicit WaveformCache(
        QString diskFolder = {}, Extractor extractor = extractWaveformPeaks, QObject *parent = nullptr);
    ~WaveformCache() override;

    // The application's cache, created on first use on the GUI thread.
    static WaveformCache &shared();

    // The peaks of `path` at `count` when they are at hand (in memory or in the disk
    // cache); `completion` has then already run with them. Otherwise nothing, and the
    // file is decoded on the worker (once, however many ask meanwhile): every waiting
    // completion whose `receiver` still lives runs with the list on this thread. A
    // failed or empty decoding delivers nothing and is tried again on the next ask.
    std::optional<std::vector<float>> requestPeaks(
        const QString &path, int count, QObject *receiver, const Completion &completion);

    // The key of `path` as the file is now; nothing when it does not exist.
    static std::optional<WaveformKey> keyFor(const QString &path, int count);
    // Where the disk cache keeps `key`'s list:
    // "<folder>/<sha256 of canonical path, size, mtime>.wf<count>".
    QString diskFilePath(const WaveformKey &key) const;

    // Decodings queued or running.
    int pendingCount() const { return int(m_waiting.size()); }
    // Blocks until the worker is idle; the completions still need the event loop.
    void waitForWorker();

Q_SIGNALS:
    void peaksReady(const QString &canonicalPath, int count);

private:
    struct Waiter {
        QPointer<QObject> receiver;
        bool hasReceiver = false;
        Completion completion;
    };
    void finish(const WaveformKey &key, const std::vector<float> &peaks);
    QString diskFolder() const;

    QString m_diskFolder;
    Extractor m_extractor;
    QHash<WaveformKey, std::vector<float>> m_lists;
    QHash<WaveformKey, std::vector<Waiter>> m_waiting;
    std::stop_source m_stop;
    QThreadPool m_pool;
};

// Reads a disk cache file: raw native float32, no header. Nothing when it is missing,
// empty or of a length that is not a multiple of 4.
std::optional<std::vector<float>> readWaveformFile(const QString &path);
// Writes a disk cache file atomically; false when it could not.
bool writeWaveformFile(const QString &path, const std::vector<float> &peaks);

} // namespace ombrix::editor
