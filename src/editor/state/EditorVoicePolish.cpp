/*
 * Runs the original voice clips through the audio enhancer and points each one at its polished
 * copy, keeping the source in originalURL so that the change can be taken back. enhanceVoiceClips
 * gathers the jobs, and runVoicePolish handles them one after another on a worker and applies the
 * results together at the end. The busy flag bars a second run and a removal meanwhile, while
 * m_takeGeneration tells whether the results still belong to the take they were made for.
 */
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"

#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "foundation/FileUtil.h"
#include "media/AudioEnhancer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace ombrix::editor {

namespace {

// A preset without a case here leaves out.preset at its default, so a new model preset needs its
// own case.
media::AudioEnhancer::Settings enhancerSettings(const model::AudioEnhancerSettings &settings)
{
    media::AudioEnhancer::Settings out;
    switch (settings.preset) {
    case model::AudioEnhancerSettings::Preset::natural:
        out.preset = media::AudioEnhancer::Preset::natural;
        break;
    case model::AudioEnhancerSettings::Preset::broadcast:
        out.preset = media::AudioEnhancer::Preset::broadcast;
        break;
    case model::AudioEnhancerSettings::Preset::punchy:
        out.preset = media::AudioEnhancer::Preset::punchy;
        break;
    }
    out.strength = settings.strength;
    return out;
}

struct PolishResult {
    QUuid clipID;
    // The URL the clip had when its job was queued; it becomes the clip's originalURL.
    QUrl original;
    QUrl polished;
};

// Polishes one file and puts the result beside it. The enhancer writes into the
// private temporary folder, which may lie on another volume: the result is copied
// next to its destination under a temporary name first and then renamed over it, so
// the destination only ever holds a whole file. Nothing on failure.
std::optional<QString> polishFile(
    const QString &source, const model::AudioEnhancerSettings &settings, const std::stop_token &stop)
{
    QString processed;
    try {
        processed = media::AudioEnhancer::shared().enhance(source, enhancerSettings(settings), stop);
    } catch (const std::exception &error) {
        qCWarning(lcEditor).noquote() << QStringLiteral("voice polish of %1 failed: %2")
                                             .arg(QFileInfo(source).fileName(), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    const QString destination = EditorState::polishedFilePath(source);
    const QString partial = destination + QStringLiteral(".part");
    // QFile::copy refuses to overwrite, so a .part left by an interrupted run would make the copy
    // fail.
    QFile::remove(partial);
    const bool placed = QFile::copy(processed, partial) && files::replaceFile(partial, destination);
    // Done before the result is checked, so the temporary output goes whether or not it was
    // placed.
    QFile::remove(processed);
    if (!placed) {
        QFile::remove(partial);
        qCWarning(lcEditor).noquote()
            << QStringLiteral("the polished %1 could not be put in place").arg(QFileInfo(destination).fileName());
        return std::nullopt;
    }
    return destination;
}

} // namespace

// Keeps all but the last suffix in the base: "voice.take1.wav" gives "voice.take1.enhanced.wav",
// and "voice" without a suffix gives "voice.enhanced.m4a".
QString EditorState::polishedFilePath(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(
        base + QStringLiteral(".enhanced.") + (suffix.isEmpty() ? QStringLiteral("m4a") : suffix));
}

void EditorState::enhanceVoiceClips(const model::AudioEnhancerSettings &settings)
{
    if (m_audioEnhancementBusy)
        return;
    setAudioEnhancementSettings(settings);
    QList<std::pair<QUuid, QUrl>> jobs;
    for (const model::AudioClip &clip : m_voiceClips) {
        // A clip with an originalURL is already polished; queuing it again would polish the
        // polished file and lose the way back to the source.
        if (!clip.originalURL)
            jobs.append({ clip.id, clip.url });
    }
    if (jobs.isEmpty()) {
        setAudioEnhancementActive(true);
        return;
    }
    setAudioEnhancementBusy(true);
    startDetached(runVoicePolish(std::move(jobs), settings), lcEditor(), QStringLiteral("voice polish"));
}

// Takes its arguments by value, since the coroutine outlives the call that started it.
QCoro::Task<void> EditorState::runVoicePolish(QList<std::pair<QUuid, QUrl>> jobs, model::AudioEnhancerSettings settings)
{
    // The editor may be destroyed while a file is on the worker, so self is tested after each
    // co_await before any member is touched.
    QPointer<EditorState> self(this);
    const quint64 take = m_takeGeneration;
    const std::stop_token stop = m_backgroundStop.get_token();
    QList<PolishResult> results;
    for (const auto &[clipID, url] : jobs) {
        const QString source = url.isLocalFile() ? url.toLocalFile() : url.path();
        auto polish = [source, settings, stop] { return polishFile(source, settings, stop); };
        QCoro::Task<std::optional<QString>> polishing = runOnWorker(std::move(polish));
        const std::optional<QString> polished = co_await std::move(polishing);
        if (!self)
            co_return;
        if (polished)
            results.append({ clipID, url, QUrl::fromLocalFile(*polished) });
    }
    if (take == m_takeGeneration && !results.isEmpty()) {
        // Starts from the current list and matches by id, because clips may have been edited or
        // removed during the wait; a result whose clip is gone is dropped.
        QList<model::AudioClip> clips = m_voiceClips;
        for (const PolishResult &result : results) {
            for (model::AudioClip &clip : clips) {
                if (clip.id == result.clipID) {
                    clip.url = result.polished;
                    clip.originalURL = result.original;
                }
            }
        }
        setVoiceClips(clips);
    }
    if (take == m_takeGeneration)
        setAudioEnhancementActive(true);
    // Cleared even when the take has changed, or no later polish or removal could start.
    setAudioEnhancementBusy(false);
}

void EditorState::removeAudioEnhancement()
{
    if (m_audioEnhancementBusy)
        return;
    // Works on a copy, so that setVoiceClips is called once, and only if some clip really went
    // back to its source.
    QList<model::AudioClip> clips = m_voiceClips;
    bool changed = false;
    for (model::AudioClip &clip : clips) {
        if (clip.originalURL) {
            clip.url = *clip.originalURL;
            clip.originalURL.reset();
            changed = true;
        }
    }
    if (changed)
        setVoiceClips(clips);
    setAudioEnhancementActive(false);
}

} // namespace ombrix::editor
