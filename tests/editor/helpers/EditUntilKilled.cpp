// Edits a take without pause and saves after every edit until it is killed. Each
// completed save is reported on stdout as "saved <n>", n being the number of the
// last edit it carried, so that the killer knows what the files must hold.
//   editor_edit_until_killed <take folder> <first edit number>
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "model/CaptionSegment.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <deque>

using namespace ombrix;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    qint64 edit = QByteArray(argv[2]).toLongLong();
    const qint64 firstEdit = edit + 1;

    // The autosave waits on a clock that never moves: every save here is one of ours.
    VirtualClock clock;
    UserDefaults defaults(folder + QStringLiteral("/../defaults.conf"));
    app::ToastCenter toasts(clock);
    editor::EditorServices services;
    services.clock = &clock;
    services.defaults = &defaults;
    services.toasts = &toasts;
    services.mediaDuration = [](const QString &) { return std::optional<double>(60); };
    library::RecordingMeta meta;
    meta.id = QUuid::createUuid();
    meta.durationMs = 60000;
    editor::EditorState state(
        meta.id, QUrl::fromLocalFile(folder + QStringLiteral("/screen.mp4")), std::nullopt, meta, services);

    std::deque<qint64> carried;
    QObject::connect(&state, &editor::EditorState::saveFinished, [&carried](bool succeeded) {
        const qint64 n = carried.front();
        carried.pop_front();
        if (succeeded) {
            std::printf("saved %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        }
    });
    QTimer editing;
    QObject::connect(&editing, &QTimer::timeout, [&] {
        ++edit;
        const QString label = QStringLiteral("edit-%1").arg(edit);
        state.setWindowTitle(label);
        if (edit % 3 == 0 || edit == firstEdit)
            state.setCaptions({ { QUuid::createUuid(), 1, 2, label, { { 1, 2, label } } } });
        carried.push_back(edit);
        state.save();
    });
    editing.start(1);
    return app.exec();
}
