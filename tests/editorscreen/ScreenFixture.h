#pragma once

#include "editor/TakeFixture.h"

#include "editor/preview/FakePreviewPlayer.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "library/RecordingMeta.h"

#include <QStringList>

#include <memory>

namespace ombrix::editor::test {

// A screen over a take folder of its own: the take's virtual clock, defaults and
// toasts, and a clipboard that records what it was given.
class ScreenFixture : public TakeFixture {
public:
    ScreenFixture() { meta = takeMeta(); }

    EditorScreenServices screenServices()
    {
        EditorScreenServices s;
        s.clock = &clock;
        s.defaults = &defaults;
        s.toasts = &toasts;
        s.editor = services();
        s.remoteEdits = remoteEdits;
        s.backend = backend;
        s.copyText = [this](const QString &text) { copied.append(text); };
        // The preview plays on the fake player, on the take's clock.
        s.previewPlayers = [this]() -> std::unique_ptr<PreviewPlayer> {
            auto player = std::make_unique<FakePreviewPlayer>(clock);
            players.append(player.get());
            return player;
        };
        return s;
    }

    EditorScreenInputs inputs()
    {
        EditorScreenInputs in;
        in.meta = meta;
        in.videoURL = videoURL();
        in.onMounted = [this](EditorState &state) { mounted.append(&state); };
        in.onClose = [this] { ++closed; };
        return in;
    }

    std::unique_ptr<EditorScreenState> makeScreen()
    {
        return std::make_unique<EditorScreenState>(inputs(), screenServices());
    }

    QStringList toastTitles() const
    {
        QStringList titles;
        for (const auto &toast : toasts.toasts())
            titles.append(toast.title);
        return titles;
    }

    library::RecordingMeta meta;
    api::VideoEditsSource *remoteEdits = nullptr;
    account::BackendStore *backend = nullptr;
    QStringList copied;
    QList<EditorState *> mounted;
    QList<FakePreviewPlayer *> players;
    int closed = 0;
};

} // namespace ombrix::editor::test
