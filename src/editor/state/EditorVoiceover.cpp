/*
 * Manages generated voiceover clips and finds the script text that belongs to them. A clip counts
 * as generated by its label or file name alone, and removal, replacement and script lookup all
 * rest on that one test. Scripts come from the clips themselves, from text files in a folder or,
 * as a last resort, from the captions. Each lookup goes from the most specific source to the least
 * and passes over blank or unreadable ones, so a returned script is never empty.
 */
#include "editor/state/EditorState.h"
#include "foundation/ListOrderings.h"
#include "library/TakeFileReference.h"
#include "render/AutoCaptioner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace ombrix::editor {

namespace {

constexpr QLatin1String kScriptFileName("ai-voiceover-script.txt");
constexpr QLatin1String kScriptFilePrefix("ai-voiceover-script");
constexpr QLatin1String kGeneratedFilePrefix("ai-voiceover-");
constexpr qint64 kReadChunk = 64 * 1024;

QString fileName(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QFileInfo(path).fileName();
}

// The first non-blank trimmed text of the candidates that lie in the folder.
std::optional<QString> firstScriptInFolder(const QStringList &names, const QString &folder)
{
    for (const QString &name : names) {
        const std::optional<QString> path = EditorState::resolveFileInFolder(name, folder);
        if (!path)
            continue;
        if (std::optional<QString> text = EditorState::readTrimmedTextFile(*path))
            return text;
    }
    return std::nullopt;
}

} // namespace

// Ignores case and needs only one match: the label may hold either phrase anywhere, but the file
// name must begin with the prefix. A user's clip labelled "My AI Voiceover" therefore counts as
// generated too.
bool EditorState::isGeneratedVoiceover(const QString &label, const QString &fileName)
{
    const QString lowered = label.toLower();
    return lowered.contains(QLatin1String("ai voiceover")) || lowered.contains(QLatin1String("generated voiceover"))
        || fileName.toLower().startsWith(QLatin1String("ai-voiceover"));
}

QList<model::AudioClip> EditorState::generatedVoiceoverClips(const QList<model::AudioClip> &clips)
{
    QList<model::AudioClip> generated;
    for (const model::AudioClip &clip : clips) {
        if (isGeneratedVoiceover(clip.label, fileName(clip.url)))
            generated.append(clip);
    }
    return generated;
}

// Records no undo step itself, unlike replaceGeneratedVoiceover.
void EditorState::removeGeneratedVoiceoverClips()
{
    QList<model::AudioClip> kept;
    for (const model::AudioClip &clip : m_voiceClips) {
        if (!isGeneratedVoiceover(clip.label, fileName(clip.url)))
            kept.append(clip);
    }
    setVoiceClips(kept);
}

void EditorState::replaceGeneratedVoiceover(const model::AudioClip &clip)
{
    // Must come before the list changes, so that the undo step holds the old clips.
    pushUndo();
    QList<model::AudioClip> clips;
    for (const model::AudioClip &existing : m_voiceClips) {
        if (!isGeneratedVoiceover(existing.label, fileName(existing.url)))
            clips.append(existing);
    }
    clips.append(clip);
    // The sort is stable and the new clip was appended last, so it lands after kept clips that
    // have the same start time.
    std::stable_sort(clips.begin(), clips.end(),
        [](const model::AudioClip &a, const model::AudioClip &b) { return a.startTime < b.startTime; });
    setVoiceClips(clips);
    // Selected only once the list holds the clip, so that its id can be found there.
    selectClip(clip.id);
}

// Prefers the earliest generated clip with a script, then the earliest clip of any kind with one,
// then the caption transcript.
std::optional<QString> EditorState::existingVoiceoverScript() const
{
    QList<model::AudioClip> ordered = m_voiceClips;
    std::stable_sort(ordered.begin(), ordered.end(), [](const model::AudioClip &a, const model::AudioClip &b) {
        if (a.startTime != b.startTime)
            return a.startTime < b.startTime;
        // Breaks ties by label, so that the choice does not hang on list order when two clips
        // start together.
        return a.label < b.label;
    });
    if (const QStringList scripts = trimmedScripts(generatedVoiceoverClips(ordered)); !scripts.isEmpty())
        return scripts.first();
    if (const QStringList scripts = trimmedScripts(ordered); !scripts.isEmpty())
        return scripts.first();
    const QString transcript = render::AutoCaptioner::transcript(m_captions).trimmed();
    if (transcript.isEmpty())
        return std::nullopt;
    return transcript;
}

// Tries the script stored inline, then the named script file, then, for generated clips only, a
// search of the folder. A blank or unreadable source falls through to the next one.
std::optional<QString> EditorState::resolveStoredVoiceoverScript(
    const library::SidecarVoiceClip &clip, const QUrl &audioURL, const QString &folder)
{
    if (clip.script) {
        const QString script = clip.script->trimmed();
        if (!script.isEmpty())
            return script;
    }
    if (clip.scriptFile) {
        const QString name = clip.scriptFile->trimmed();
        if (!name.isEmpty()) {
            if (const std::optional<QString> path = resolveFileInFolder(name, folder)) {
                if (std::optional<QString> text = readTrimmedTextFile(*path))
                    return text;
            }
        }
    }
    if (isGeneratedVoiceover(clip.label, fileName(audioURL)))
        return findGeneratedVoiceoverScript(audioURL, folder);
    return std::nullopt;
}

std::optional<QString> EditorState::resolveFileInFolder(const QString &relativePath, const QString &folder)
{
    return library::resolveInTakeFolder(folder, relativePath);
}

std::optional<QString> EditorState::findGeneratedVoiceoverScript(const QUrl &audioURL, const QString &folder)
{
    const QString base = QFileInfo(fileName(audioURL)).completeBaseName();
    // For "ai-voiceover-abc.m4a" the names tried are "ai-voiceover-script.txt",
    // "ai-voiceover-abc-script.txt" and "ai-voiceover-script-abc.txt", in that order.
    QStringList candidates { kScriptFileName, base + QLatin1String("-script.txt") };
    if (base.startsWith(kGeneratedFilePrefix))
        candidates.append(
            kScriptFilePrefix + QLatin1Char('-') + base.mid(kGeneratedFilePrefix.size()) + QLatin1String(".txt"));
    if (std::optional<QString> text = firstScriptInFolder(candidates, folder))
        return text;

    // None of the expected names gave text, so any file shaped like "ai-voiceover-script*.txt"
    // will do, whatever its case.
    const QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                      [](const QFileInfo &entry) {
                          const QString name = entry.fileName().toLower();
                          return !name.startsWith(kScriptFilePrefix) || !name.endsWith(QLatin1String(".txt"));
                      }),
        entries.end());
    // Newest first; an entry without a date counts as the distant past.
    const auto modified = [](const QFileInfo &entry) { return std::optional<QDateTime>(entry.lastModified()); };
    std::stable_sort(entries.begin(), entries.end(),
        [&modified](const QFileInfo &a, const QFileInfo &b) { return orderings::fileNewer(modified(a), modified(b)); });
    QStringList names;
    for (const QFileInfo &entry : entries)
        names.append(entry.fileName());
    return firstScriptInFolder(names, folder);
}

// Gives nothing for a path that is no regular file, a failed read, invalid UTF-8 or text that is
// blank after trimming, so callers need not test for an empty string.
std::optional<QString> EditorState::readTrimmedTextFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Checked as it is read, so that a file that is no text stops at its first bytes.
    QStringDecoder probe(QStringDecoder::Utf8);
    QByteArray data;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kReadChunk);
        // A failed read drops what was gathered so far, rather than passing off part of a script
        // as the whole.
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        data += chunk;
        (void)probe.decode(chunk);
        if (probe.hasError())
            return std::nullopt;
    }
    // Decodes the whole data again without state: a character cut off at the end of the file,
    // which the probe would still be waiting to complete, counts as an error here.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Skips files that give no text, so the result may be shorter than paths and its indexes need not
// match.
QStringList EditorState::readTrimmedTextFiles(const QStringList &paths)
{
    QStringList texts;
    for (const QString &path : paths) {
        if (std::optional<QString> text = readTrimmedTextFile(path))
            texts.append(*text);
    }
    return texts;
}

// Keeps the order of the clips, which lets existingVoiceoverScript sort them first and then take
// the first entry as the earliest script.
QStringList EditorState::trimmedScripts(const QList<model::AudioClip> &clips)
{
    QStringList scripts;
    for (const model::AudioClip &clip : clips) {
        if (!clip.script)
            continue;
        const QString script = clip.script->trimmed();
        if (!script.isEmpty())
            scripts.append(script);
    }
    return scripts;
}

} // namespace ombrix::editor
