/*
 * Lists the local media files that go with a share and filters out those whose names are given.
 * Candidates are gathered first in a fixed order, then one pass drops the unusable ones and
 * repeated names, so the gathering order decides which of two files with one name is kept. Both
 * functions compare names through the same normalisation, so they agree on what counts as one
 * name.
 */
#include "export/ShareAssets.h"

#include "library/TakeFileReference.h"

#include <QFileInfo>

namespace ombrix::exporting {

namespace {

QString fileName(const QUrl &url)
{
    return QFileInfo(url.path()).fileName();
}

QString canonicalName(const QString &name)
{
    // The decomposed form makes a single-character é equal to e followed by a combining accent.
    // Case is left as it is.
    return name.normalized(QString::NormalizationForm_D);
}

} // namespace

QList<QUrl> collectShareAssets(const render::SceneRenderSnapshot &snapshot)
{
    QList<QUrl> candidates { snapshot.videoURL };
    if (snapshot.cursorTrackURL)
        candidates << *snapshot.cursorTrackURL;
    const QString folder = snapshot.clipBaseDirectory.toLocalFile();
    for (const model::Clip &clip : snapshot.clips) {
        // A clip names a file of the take's folder; a name that leads out of it (an
        // imported project can say anything) is never sent.
        if (!snapshot.clipBaseDirectory.isLocalFile())
            continue;
        if (const std::optional<QString> path = library::resolveInTakeFolder(folder, clip.sourceFile))
            candidates << QUrl::fromLocalFile(*path);
    }
    for (const model::AudioClip &voice : snapshot.voiceClips)
        candidates << voice.url;
    for (const model::VideoOverlayClip &overlay : snapshot.videoOverlays)
        candidates << overlay.url;
    if (snapshot.backgroundMusicURL)
        candidates << *snapshot.backgroundMusicURL;
    if (snapshot.customBackgroundURL && snapshot.background == model::BackgroundStyle::customImage)
        candidates << *snapshot.customBackgroundURL;

    QList<QUrl> assets;
    QSet<QString> taken;
    for (const QUrl &candidate : candidates) {
        // isFile is false for a folder as well as for a missing path, so both are dropped.
        if (!candidate.isLocalFile() || !QFileInfo(candidate.toLocalFile()).isFile())
            continue;
        const QString name = canonicalName(fileName(candidate));
        if (name.isEmpty() || taken.contains(name))
            continue;
        // With /a/clip.mov and then /b/clip.mov, the first takes the name and the second is
        // skipped.
        taken.insert(name);
        assets << candidate;
    }
    return assets;
}

QList<QUrl> shareAssetsExcludingNames(const QList<QUrl> &assets, const QSet<QString> &names)
{
    QSet<QString> canonical;
    for (const QString &name : names)
        canonical.insert(canonicalName(name));
    QList<QUrl> kept;
    for (const QUrl &asset : assets) {
        if (!canonical.contains(canonicalName(fileName(asset))))
            kept << asset;
    }
    return kept;
}

} // namespace ombrix::exporting
