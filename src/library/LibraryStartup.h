#pragma once

#include "library/RecordingMeta.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The file work of the library's start-up, as blocking functions that touch no
// library object, so that the application can run them on a worker: one pass over the
// Recordings folder that reads every "meta.json" once and recovers interrupted
// captures, and the check of the listed takes' screen movies.
namespace ombrix::library {

// A take folder whose record decodes: listed.
struct ListedTake {
    QString folder;
    RecordingMeta meta;
    // Its screen movie was examined already (restored captures, or checked in the pass).
    bool checked = false;
    // Why the take is damaged (takeFolderDamage in LibraryFiles.h): listed, never probed.
    std::optional<QString> damage;
};

struct StartupScan {
    // The listed takes, newest first (a stable sort: equal times keep the listing order).
    QList<ListedTake> takes;
    // Folders moved to Recovered and captures restored.
    int moved = 0;
    int restored = 0;
};

// One pass over `root`: each real folder's "meta.json" is read once. A damaged folder
// (one of the take's own files a link, or no regular file) is listed with its damage
// when its record reads, else left out, and neither examined nor moved. A folder without
// a record that decodes is examined whole: a capture cut off with a playable movie and
// its capture record is restored (and listed), an interrupted one moves to `recovered`,
// anything else stays unlisted. A listed take leaves its capture files behind; with
// `checkListedMovies` its screen movie is examined in the same pass (and the take
// moves aside when it cannot be played). Never throws; failures are logged.
StartupScan scanTakeFolders(const QString &root, const QString &recovered, bool checkListedMovies);

// Why the listed take's screen movie marks an interrupted capture, or nothing (also
// when it was checked already); marks it checked.
std::optional<QString> checkListedTake(ListedTake &take);

// Checks each take not yet checked, newest first, and moves those that cannot be
// played to `recovered`. Returns the ids of the takes moved.
QList<QUuid> moveUnplayableTakes(QList<ListedTake> takes, const QString &recovered);

} // namespace ombrix::library
