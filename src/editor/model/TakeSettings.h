#pragma once

#include "editor/model/ZoomRegion.h"
#include "model/AudioClip.h"
#include "model/AudioEnhancerSettings.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/CursorRingStyle.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"
#include "model/CutRegion.h"
#include "model/ExportAspectRatio.h"
#include "model/MacWindowChromeStyle.h"
#include "model/MuteRegion.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

// The edit settings of a take, declared once. Everything that holds or moves a
// take's settings is generated from this table: the editor state's published
// properties, the undo step and its capture, restore and equality, the signal the
// autosave listens to, the values the project sidecar is built from, the render
// snapshot's members and their copy out of the editor state. A new setting is one
// new row; every consumer picks it up, and the tests that walk the table cover it.
//
// Each row: X(type, name, setter, initial value, undo, save, key, render, watch)
// - type: spelt fully qualified (the meta-object compiler reads it outside any
//   namespace) and without top-level commas;
// - undo:   `undo`    an undo step brings the value back;
// - save:   `saved`   the value is written to "sidecar.json" and read back;
// - key:    the sidecar's member (and JSON key) that holds a saved setting;
// - render: `render`  the render snapshot has a member of the same name and type,
//                     copied as it stands;
//           `derived` the setting reaches the render snapshot through a rule of
//                     its own (a resolved or folded value, other members);
// - watch:  `watched` an assignment is announced to the autosave.
// A `_` says no. Rules that concern one setting only (a normalisation on restore, a
// clamp on reading, how a derived render value is formed) are small named
// functions beside their consumer, never another list of settings.
//
// The settings are the take's document; playback, selection, load results, the
// persistence status and the automatic-zoom status are session state of the
// editor and not in this table.
//
// Watch and save agree on purpose: an edit of any saved setting reaches the file by
// itself, also when it is the only edit (a speed ramp, a style override, motion blur
// or the reactive face camera changed alone).
//
// clang-format off
#define OMBRIX_TAKE_SETTINGS(X)                                                                                                        \
    /* The edited timeline. */                                                                                                         \
    X(QList<ombrix::model::Clip>, clips, setClips,                                                                                     \
        {},                   undo, saved, clips,                       render,  watched)                                              \
    X(double, trimStart, setTrimStart,                                                                                                 \
        0,                    undo, saved, trimStart,                   render,  watched)                                              \
    X(double, trimEnd, setTrimEnd,                                                                                                     \
        0,                    undo, saved, trimEnd,                     render,  watched) /* 0 = not known yet */                      \
    X(QList<ombrix::editor::ZoomRegion>, zoomRegions, setZoomRegions,                                                                  \
        {},                   undo, saved, zooms,                       render,  watched)                                              \
    X(bool, automaticZoomsSuppressed, setAutomaticZoomsSuppressed,                                                                     \
        false,                undo, saved, automaticZoomsSuppressed,    render,  watched)                                              \
    X(QList<ombrix::model::SpeedRamp>, speedRamps, setSpeedRamps,                                                                      \
        {},                   undo, saved, speedRamps,                  render,  watched)                                              \
    X(bool, zoomReactiveFaceCam, setZoomReactiveFaceCam,                                                                               \
        true,                 _,    saved, zoomReactiveFaceCam,         render,  watched)                                              \
    X(double, zoomReactiveFaceCamScale, setZoomReactiveFaceCamScale,                                                                   \
        0.75,                 _,    saved, zoomReactiveFaceCamScale,    render,  watched)                                              \
    X(double, cameraSmoothing, setCameraSmoothing,                                                                                     \
        0.6,                  _,    saved, cameraSmoothing,             _,       watched) /* exports get it as camera samples */       \
    /* Canvas. */                                                                                                                      \
    X(ombrix::model::BackgroundStyle, background, setBackground,                                                                       \
        ombrix::model::BackgroundStyle::bone,                                                                                          \
                              undo, saved, background,                  render,  watched)                                              \
    X(std::optional<QUrl>, customBackgroundURL, setCustomBackgroundURL,                                                                \
        {},                   undo, saved, backgroundImageFile,         render,  watched)                                              \
    X(double, inset, setInset,                                                                                                         \
        0.04,                 undo, saved, inset,                       render,  watched)                                              \
    X(double, cornerRadius, setCornerRadius,                                                                                           \
        10,                   undo, saved, cornerRadius,                render,  watched)                                              \
    X(std::optional<QRectF>, recordingFrame, setRecordingFrame,                                                                        \
        {},                   undo, saved, recordingFrame,              render,  watched) /* absent = placed by inset */               \
    X(ombrix::model::ExportAspectRatio, exportAspect, setExportAspect,                                                                 \
        ombrix::model::ExportAspectRatio::automatic,                                                                                   \
                              undo, saved, exportAspect,                _,       watched) /* exports get it as their settings */       \
    X(bool, showWindowChrome, setShowWindowChrome,                                                                                     \
        false,                undo, saved, showWindowChrome,            render,  watched)                                              \
    X(ombrix::model::MacWindowChromeStyle, chromeStyle, setChromeStyle,                                                                \
        ombrix::model::MacWindowChromeStyle::automatic,                                                                                \
                              undo, saved, chromeStyle,                 derived, watched)                                              \
    X(QString, windowTitle, setWindowTitle,                                                                                            \
        {},                   undo, saved, windowTitle,                 render,  watched)                                              \
    X(std::optional<QRectF>, cropRect, setCropRect,                                                                                    \
        {},                   undo, saved, cropRect,                    render,  watched) /* fractions of the source; absent = whole */\
    /* Cursor. */                                                                                                                      \
    X(bool, showCursorRing, setShowCursorRing,                                                                                         \
        true,                 undo, saved, showCursorRing,              render,  watched)                                              \
    X(ombrix::model::CursorRingStyle, cursorRingStyle, setCursorRingStyle,                                                             \
        ombrix::model::CursorRingStyle::amber(),                                                                                       \
                              _,    saved, cursorRingStyle,             derived, watched)                                              \
    X(ombrix::model::CursorVisualStyle, cursorVisualStyle, setCursorVisualStyle,                                                       \
        ombrix::model::CursorVisualStyle::ring,                                                                                        \
                              undo, saved, cursorVisualStyle,           render,  watched)                                              \
    X(ombrix::model::CursorClickAnimationStyle, cursorClickAnimationStyle, setCursorClickAnimationStyle,                               \
        ombrix::model::CursorClickAnimationStyle::pulse,                                                                               \
                              undo, saved, cursorClickAnimationStyle,   render,  watched)                                              \
    X(QString, cursorIconSymbol, setCursorIconSymbol,                                                                                  \
        QStringLiteral("sparkle"),                                                                                                     \
                              undo, saved, cursorIconSymbol,            render,  watched)                                              \
    X(QList<ombrix::model::CursorStyleOverride>, cursorStyleOverrides, setCursorStyleOverrides,                                        \
        {},                   undo, saved, cursorStyleOverrides,        render,  watched)                                              \
    X(bool, cursorMotionBlur, setCursorMotionBlur,                                                                                     \
        false,                _,    saved, cursorMotionBlur,            render,  watched)                                              \
    X(bool, cursorClickSounds, setCursorClickSounds,                                                                                   \
        false,                _,    saved, cursorClickSounds,           render,  watched)                                              \
    X(float, cursorClickSoundVolume, setCursorClickSoundVolume,                                                                        \
        1.0f,                 _,    saved, cursorClickSoundVolume,      render,  watched)                                              \
    /* Click marks and gestures (source time). */                                                                                      \
    X(QList<ombrix::model::ClickAnnotation>, annotations, setAnnotations,                                                              \
        {},                   _,    saved, annotations,                 render,  watched) /* undo restores each mark's flags */        \
    X(bool, showAnnotations, setShowAnnotations,                                                                                       \
        true,                 _,    saved, showAnnotations,             render,  watched)                                              \
    X(QList<ombrix::model::CursorInteraction>, cursorInteractions, setCursorInteractions,                                              \
        {},                   _,    saved, cursorInteractions,          render,  watched)                                              \
    /* Lanes. */                                                                                                                       \
    X(QList<ombrix::model::MuteRegion>, muteRegions, setMuteRegions,                                                                   \
        {},                   undo, saved, mutes,                       render,  watched)                                              \
    X(QList<ombrix::model::CutRegion>, cutRegions, setCutRegions,                                                                      \
        {},                   undo, saved, cutRegions,                  _,       watched) /* spans the filler pass handled */          \
    X(QList<ombrix::model::AudioClip>, voiceClips, setVoiceClips,                                                                      \
        {},                   undo, saved, voiceClips,                  derived, watched)                                              \
    X(QList<ombrix::model::VideoOverlayClip>, videoOverlays, setVideoOverlays,                                                         \
        {},                   undo, saved, videoOverlays,               derived, watched)                                              \
    /* Audio and captions. */                                                                                                          \
    X(float, originalAudioVolume, setOriginalAudioVolume,                                                                              \
        1.0f,                 _,    saved, originalAudioVolume,         render,  watched)                                              \
    X(float, voiceTrackVolume, setVoiceTrackVolume,                                                                                    \
        1.0f,                 _,    saved, voiceTrackVolume,            derived, watched)                                              \
    X(std::optional<QUrl>, backgroundMusicURL, setBackgroundMusicURL,                                                                  \
        {},                   _,    saved, backgroundMusicFile,         render,  watched)                                              \
    X(float, backgroundMusicVolume, setBackgroundMusicVolume,                                                                          \
        0.15f,                _,    saved, backgroundMusicVolume,       render,  watched)                                              \
    X(bool, audioEnhancementActive, setAudioEnhancementActive,                                                                         \
        false,                _,    saved, audioEnhancementActive,      _,       watched)                                              \
    X(ombrix::model::AudioEnhancerSettings, audioEnhancementSettings, setAudioEnhancementSettings,                                     \
        {},                   _,    saved, audioEnhancementSettings,    _,       watched)                                              \
    X(QList<ombrix::model::CaptionSegment>, captions, setCaptions,                                                                     \
        {},                   undo, saved, captions,                    render,  watched)                                              \
    X(bool, showCaptions, setShowCaptions,                                                                                             \
        true,                 _,    saved, showCaptions,                render,  watched)                                              \
    /* Sharing. */                                                                                                                     \
    X(std::optional<QDateTime>, lastAppliedRemoteUpdatedAt, setLastAppliedRemoteUpdatedAt,                                             \
        {},                   _,    saved, lastAppliedRemoteUpdatedAt,  _,       watched)
// clang-format on

// `OMBRIX_SETTING_IF(flag, code)` gives `code` when the flag column says yes.
// `derived` counts as rendered, but the same-name copy is generated only for
// `render`.
#define OMBRIX_SETTING_IF(flag, ...) OMBRIX_SETTING_IF_##flag(__VA_ARGS__)
#define OMBRIX_SETTING_IF_undo(...) __VA_ARGS__
#define OMBRIX_SETTING_IF_saved(...) __VA_ARGS__
#define OMBRIX_SETTING_IF_render(...) __VA_ARGS__
#define OMBRIX_SETTING_IF_derived(...)
#define OMBRIX_SETTING_IF_watched(...) __VA_ARGS__
#define OMBRIX_SETTING_IF__(...)

// `OMBRIX_SETTING_UNLESS(flag, code)` gives `code` when the flag column says no.
#define OMBRIX_SETTING_UNLESS(flag, ...) OMBRIX_SETTING_UNLESS_##flag(__VA_ARGS__)
#define OMBRIX_SETTING_UNLESS_undo(...)
#define OMBRIX_SETTING_UNLESS_saved(...)
#define OMBRIX_SETTING_UNLESS_render(...)
#define OMBRIX_SETTING_UNLESS_derived(...)
#define OMBRIX_SETTING_UNLESS_watched(...)
#define OMBRIX_SETTING_UNLESS__(...) __VA_ARGS__

#define OMBRIX_SETTING_FLAG(flag) OMBRIX_SETTING_FLAG_##flag
#define OMBRIX_SETTING_FLAG_undo ::ombrix::editor::TakeSetting::undoable
#define OMBRIX_SETTING_FLAG_saved ::ombrix::editor::TakeSetting::saved
#define OMBRIX_SETTING_FLAG_render ::ombrix::editor::TakeSetting::rendered
#define OMBRIX_SETTING_FLAG_derived ::ombrix::editor::TakeSetting::rendered
#define OMBRIX_SETTING_FLAG_watched ::ombrix::editor::TakeSetting::watched
#define OMBRIX_SETTING_FLAG__ 0u

// A member `type name = initial;` for each row whose `flag` column says yes, for
// structs that carry a subset of the settings (the undo step, the sidecar's inputs,
// the render snapshot). Use as OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_MEMBER_<column>).
#define OMBRIX_SETTING_MEMBER_UNDO(Type, name, setter, initial, undo, save, key, render, watch)                        \
    OMBRIX_SETTING_IF(undo, Type name = initial;)
#define OMBRIX_SETTING_MEMBER_SAVED(Type, name, setter, initial, undo, save, key, render, watch)                       \
    OMBRIX_SETTING_IF(save, Type name = initial;)
#define OMBRIX_SETTING_MEMBER_RENDER(Type, name, setter, initial, undo, save, key, render, watch)                      \
    OMBRIX_SETTING_IF(render, Type name = initial;)

namespace ombrix::editor {

// What the table says of one setting, for code that walks it at run time.
struct TakeSetting {
    enum Flag : unsigned {
        undoable = 1u << 0,
        saved = 1u << 1,
        rendered = 1u << 2,
        watched = 1u << 3,
    };

    const char *name;
    unsigned flags;

    constexpr bool has(Flag flag) const { return (flags & flag) != 0; }
};

#define OMBRIX_SETTING_DESCRIPTOR(Type, name, setter, initial, undo, save, key, render, watch)                         \
    TakeSetting { #name,                                                                                               \
        OMBRIX_SETTING_FLAG(undo) | OMBRIX_SETTING_FLAG(save) | OMBRIX_SETTING_FLAG(render)                            \
            | OMBRIX_SETTING_FLAG(watch) },

// Every row of the table, in table order.
inline constexpr TakeSetting kTakeSettings[] = { OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_DESCRIPTOR) };

#undef OMBRIX_SETTING_DESCRIPTOR

} // namespace ombrix::editor
