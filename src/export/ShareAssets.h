#pragma once

#include "render/SceneRenderSnapshot.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The local media files an editable share carries beside its video, and the part of
// them a share still has to upload. Pure apart from the existence checks of
// collectShareAssets; any thread.
namespace ombrix::exporting {

// The take's files, in this order: the recording, the pointer track, each clip's source
// file in the take's folder, each voice clip, each video overlay, the background music,
// and the custom background image when the background is the custom image. A file is
// listed only when it is a local file that exists and no earlier file of the list has
// its name (the first file of a name wins). The generated voiceover is not listed.
QList<QUrl> collectShareAssets(const render::SceneRenderSnapshot &snapshot);

// The files of `assets` whose names are not in `names`, in their order. Names compare
// case-sensitively, with canonically equivalent Unicode texts counting as one name;
// folders play no part, and files of one name all stay or all go.
QList<QUrl> shareAssetsExcludingNames(const QList<QUrl> &assets, const QSet<QString> &names);

} // namespace ombrix::exporting
