// Walks the table of a take's settings: every saved setting survives the sidecar,
// every undoable one comes back on undo and no other does, every rendered one
// reaches the render snapshot, and every saved one wakes the autosave. A setting
// added to the table is covered here without new test code, as long as its type
// has a changed value below.
#include "SidecarTestSupport.h"

#include "editor/model/TakeSettings.h"
#include "editor/state/EditorSidecarFile.h"
#include "editor/state/SnapshotSettings.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace ombrix;
using editor::EditorState;
using editor::TakeSetting;
using sidecar::test::TakeFolder;

namespace {

// --- A value other than the present one, by type ------------------------------------------

bool changed(bool value, const TakeFolder &)
{
    return !value;
}

double changed(double value, const TakeFolder &)
{
    // An eighth is exact in binary and large enough to survive being written as text: a smoothing
    // of 0.6 becomes 0.725.
    return value + 0.125;
}

float changed(float value, const TakeFolder &)
{
    return value + 0.125f;
}

QString changed(const QString &value, const TakeFolder &)
{
    return value + QStringLiteral("Changed");
}

std::optional<QRectF> changed(const std::optional<QRectF> &, const TakeFolder &)
{
    // The present value is ignored. This counts as a change as long as the state does not already
    // hold this very rectangle, and in the tests here each case starts from a new state.
    return QRectF(0.125, 0.25, 0.5, 0.625);
}

// An existing file in the take's folder: the sidecar reader keeps only those.
std::optional<QUrl> changed(const std::optional<QUrl> &, const TakeFolder &take)
{
    take.write(QStringLiteral("sample-file.png"), "data");
    return take.url(QStringLiteral("sample-file.png"));
}

std::optional<QDateTime> changed(const std::optional<QDateTime> &, const TakeFolder &)
{
    // Ends in 456 milliseconds, so a time saved in whole seconds would not come back equal.
    return QDateTime::fromMSecsSinceEpoch(1'800'000'123'456LL, Qt::UTC);
}

// The last case, or the first when that is the present one.
template <model::RawEnum E> E changed(E value, const TakeFolder &)
{
    // Needs an enum with at least two cases. With a single one the front would be returned as the
    // present value again, and the tests would stop at their check that something changed.
    const auto cases = model::allCases<E>();
    return cases.back() != value ? cases.back() : cases.front();
}

model::CursorRingStyle changed(const model::CursorRingStyle &value, const TakeFolder &)
{
    return value == model::CursorRingStyle::green() ? model::CursorRingStyle::red() : model::CursorRingStyle::green();
}

model::AudioEnhancerSettings changed(const model::AudioEnhancerSettings &value, const TakeFolder &take)
{
    // Both fields change. Halving alone would leave a strength of 0 where it is, but the new
    // preset still makes the settings differ.
    return { changed(value.preset, take), value.strength / 2 };
}

// One item of each list, as a user's edit makes it.
model::Clip item(std::type_identity<model::Clip>, const TakeFolder &)
{
    return { QUuid::createUuid(), QStringLiteral("screen.mp4"), 1, 3, 0.5 };
}

editor::ZoomRegion item(std::type_identity<editor::ZoomRegion>, const TakeFolder &)
{
    return { QUuid::createUuid(), 1, 2.5, 2, 0.25, 0.75, true, 0.5 };
}

model::SpeedRamp item(std::type_identity<model::SpeedRamp>, const TakeFolder &)
{
    return { QUuid::createUuid(), 1, 2, 2.5 };
}

model::CursorStyleOverride item(std::type_identity<model::CursorStyleOverride>, const TakeFolder &)
{
    return model::CursorStyleOverride::make(
        QUuid::createUuid(), 1, 2, model::CursorVisualStyle::icon, QStringLiteral("scope"), QStringLiteral("red"));
}

model::ClickAnnotation item(std::type_identity<model::ClickAnnotation>, const TakeFolder &)
{
    model::ClickAnnotation mark;
    mark.id = QUuid::createUuid();
    mark.time = 1.5;
    mark.cx = 0.25;
    mark.cy = 0.75;
    mark.label = QStringLiteral("Open");
    return mark;
}

model::CursorInteraction item(std::type_identity<model::CursorInteraction>, const TakeFolder &)
{
    return { QUuid::createUuid(), model::CursorInteraction::Kind::typing, 1, 2, 0.25, 0.25, 0.5, 0.5 };
}

model::MuteRegion item(std::type_identity<model::MuteRegion>, const TakeFolder &)
{
    return { QUuid::createUuid(), 1, 2 };
}

model::CutRegion item(std::type_identity<model::CutRegion>, const TakeFolder &)
{
    return { QUuid::createUuid(), 1, 2 };
}

model::AudioClip item(std::type_identity<model::AudioClip>, const TakeFolder &take)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = 1;
    clip.duration = 2;
    // Unlike sample-file.png above, this file is not created. For a saved list the sidecar test
    // therefore also requires that a clip is kept when its own media is missing.
    clip.url = take.url(QStringLiteral("voice.m4a"));
    clip.volume = 0.5f;
    clip.label = QStringLiteral("Voice");
    return clip;
}

model::VideoOverlayClip item(std::type_identity<model::VideoOverlayClip>, const TakeFolder &take)
{
    return model::VideoOverlayClip::make(QUuid::createUuid(), 0.5, 2, 0, take.url(QStringLiteral("cam.mp4")),
        QRectF(0.7, 0.7, 0.25, 0.25), 12, 1, QStringLiteral("Camera"), model::VideoOverlayClip::MediaKind::video, true,
        0, std::nullopt, model::VideoOverlayClip::BorderStyle::thinWhite(), 1, 0, false);
}

model::CaptionSegment item(std::type_identity<model::CaptionSegment>, const TakeFolder &)
{
    return { QUuid::createUuid(), 1, 2, QStringLiteral("Hello"), {} };
}

// Picks the item() overload through the empty type_identity tag, as there is no value to choose
// by. The overload for a new list type has to be declared above this template: ordinary lookup
// happens here, and argument-dependent lookup does not search this unnamed namespace.
template <typename T> QList<T> changed(QList<T> list, const TakeFolder &take)
{
    list.append(item(std::type_identity<T> {}, take));
    return list;
}

// Settings whose value is held to a rule: the change must be one the rule keeps.
const std::map<std::string, std::function<void(EditorState &, const TakeFolder &)>> &constrainedChanges()
{
    // The keys must be spelled like the setting in the table. The lookup starts from the table's
    // names, so a key that matches no setting is silently ignored.
    static const std::map<std::string, std::function<void(EditorState &, const TakeFolder &)>> changes {
        // Only the accepted symbols are kept.
        { "cursorIconSymbol",
            [](EditorState &s, const TakeFolder &) { s.setCursorIconSymbol(QStringLiteral("scope")); } },
        // The custom style without its image falls back to the default wallpaper.
        { "background", [](EditorState &s, const TakeFolder &) { s.setBackground(model::BackgroundStyle::chalk); } },
        // The image is saved with the custom style only.
        { "customBackgroundURL",
            [](EditorState &s, const TakeFolder &take) {
                // This case touches two settings, while its comparison still looks at the image
                // URL alone.
                s.setBackground(model::BackgroundStyle::customImage);
                s.setCustomBackgroundURL(changed(s.customBackgroundURL(), take));
            } },
    };
    return changes;
}

// --- The table as test cases ---------------------------------------------------------------

struct SettingCase {
    // The name as it stands in the table. It is also the getter's name, the key for
    // constrainedChanges and the label in failure traces.
    std::string name;
    TakeSetting setting;
    // Assigns a value other than the present one.
    std::function<void(EditorState &, const TakeFolder &)> change;
    // The setting holds the same value in both states.
    std::function<bool(const EditorState &, const EditorState &)> same;
};

std::vector<SettingCase> settingCases()
{
    std::vector<SettingCase> cases;
    // Walks kTakeSettings in step with the macro expansion below. The array has to list the
    // settings in the same order as the table, or the flags would be paired with the wrong
    // setting.
    std::size_t row = 0;
// Turns one table row into one case. A row with the name inset and the setter setInset would give
// s.setInset(changed(s.inset(), take)), with the overload of changed() chosen by the getter's
// return type. A type without an overload does not compile, so a new setting cannot be skipped
// unnoticed.
#define OMBRIX_SETTING_CASE(Type, name, setter, initial, undo, save, key, render, watch)                               \
    cases.push_back({ #name, editor::kTakeSettings[row++],                                                             \
        [](EditorState &s, const TakeFolder &take) { s.setter(changed(s.name(), take)); },                             \
        [](const EditorState &a, const EditorState &b) { return a.name() == b.name(); } });
    OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_CASE)
#undef OMBRIX_SETTING_CASE
    for (SettingCase &c : cases) {
        // Replaces the generic change where a rule of the state would reject or alter an arbitrary
        // new value.
        if (const auto it = constrainedChanges().find(c.name); it != constrainedChanges().end())
            c.change = it->second;
    }
    return cases;
}

std::vector<SettingCase> casesWith(TakeSetting::Flag flag)
{
    std::vector<SettingCase> with;
    for (const SettingCase &c : settingCases()) {
        if (c.setting.has(flag))
            with.push_back(c);
    }
    return with;
}

// The whole document as bytes, used as a fingerprint of the saved part of a state.
QByteArray sidecarBytes(const EditorState &state)
{
    return library::encodeProjectSidecar(state.makeSidecar());
}

render::SceneRenderSnapshot snapshotOf(const EditorState &state)
{
    render::SceneRenderSnapshot snapshot;
    // The same chrome style is passed for each snapshot, so a difference between two of them can
    // only come from the states.
    render::copyTakeSettings(state, model::MacWindowChromeStyle::dark, snapshot);
    return snapshot;
}

} // namespace

// Each setting gets its own folder and states, so one change cannot hide another. A failing ASSERT
// ends the whole loop, and the trace tells which setting it was.
TEST(TakeSettings, EverySavedSettingSurvivesASidecarWriteAndRead)
{
    for (const SettingCase &c : casesWith(TakeSetting::saved)) {
        SCOPED_TRACE(c.name);
        TakeFolder take;
        const auto fresh = take.makeState();
        const auto edited = take.makeState();
        c.change(*edited, take);
        // These two checks keep the test honest: the value has to differ from a fresh one, and the
        // difference has to reach the document. Otherwise the read below would succeed with
        // nothing to restore.
        ASSERT_FALSE(c.same(*edited, *fresh));
        ASSERT_NE(sidecarBytes(*edited), sidecarBytes(*fresh)) << "the change is not written";
        ASSERT_TRUE(editor::writeSidecarFile(*edited));

        const auto reopened = take.makeState();
        ASSERT_TRUE(editor::applySidecarFile(*reopened, take.path()));
        // Documents are compared instead of calling same(), because items of some lists get new
        // ids on reading and would be unequal as values.
        EXPECT_EQ(sidecarBytes(*reopened), sidecarBytes(*edited));
    }
}

TEST(TakeSettings, UndoBringsBackEveryUndoableSettingAndNoOther)
{
    for (const SettingCase &c : settingCases()) {
        SCOPED_TRACE(c.name);
        TakeFolder take;
        const auto before = take.makeState();
        const auto state = take.makeState();
        // The undo point has to be taken before the change, as it holds the values that undo
        // returns to.
        state->pushUndo();
        c.change(*state, take);
        ASSERT_FALSE(c.same(*state, *before));
        state->undo();
        // Checks both directions at once: an undoable setting must equal the fresh state again,
        // and another one must still hold its edit. The redo check then applies to both, since a
        // setting outside undo never lost its edit.
        EXPECT_EQ(c.same(*state, *before), c.setting.has(TakeSetting::undoable));
        state->redo();
        EXPECT_FALSE(c.same(*state, *before)) << "redo gives the edit back";
    }
}

TEST(TakeSettings, EveryRenderedSettingChangedAloneChangesTheRenderSnapshot)
{
    for (const SettingCase &c : settingCases()) {
        SCOPED_TRACE(c.name);
        TakeFolder take;
        const auto base = take.makeState();
        const auto state = take.makeState();
        // A voice clip, so that the voice track's gain has something to act on.
        base->setVoiceClips({ item(std::type_identity<model::AudioClip> {}, take) });
        // Takes over the list of the base state instead of calling item() again, which would
        // create another random id and could make the snapshots differ for that reason alone.
        state->setVoiceClips(base->voiceClips());
        c.change(*state, take);
        // A setting that is not marked as rendered must leave the snapshot equal, so a missing
        // flag fails here just as a missing copy does.
        EXPECT_EQ(snapshotOf(*state) != snapshotOf(*base), c.setting.has(TakeSetting::rendered));
    }
}

TEST(TakeSettings, EverySavedSettingChangedAloneWakesTheAutosave)
{
    for (const SettingCase &c : settingCases()) {
        SCOPED_TRACE(c.name);
        // The two flags must agree for each row: a saved but unwatched setting would not trigger a
        // save, and a watched but unsaved one would trigger it for nothing.
        EXPECT_EQ(c.setting.has(TakeSetting::watched), c.setting.has(TakeSetting::saved));
        TakeFolder take;
        const auto state = take.makeState();
        // Attached before the change so that its signal is caught. The number of signals does not
        // matter, only whether there was one.
        QSignalSpy spy(state.get(), &EditorState::watchedSettingChanged);
        c.change(*state, take);
        EXPECT_EQ(spy.isEmpty(), !c.setting.has(TakeSetting::watched));
    }

    // The view and session state wakes nothing.
    TakeFolder take;
    const auto state = take.makeState();
    const QMetaObject *meta = state->metaObject();
    QSignalSpy spy(state.get(), &EditorState::watchedSettingChanged);
    int session = 0;
    // Starting at propertyOffset skips the properties inherited from the base class, such as
    // objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const bool isSetting = std::any_of(std::begin(editor::kTakeSettings), std::end(editor::kTakeSettings),
            [&](const TakeSetting &s) { return qstrcmp(s.name, property.name()) == 0; });
        if (isSetting)
            continue;
        ++session;
        // Writes back the value just read. The write returns false for a read-only property, so a
        // property of the state outside the settings table has to be writable for this loop to
        // pass.
        ASSERT_TRUE(property.write(state.get(), property.read(state.get()))) << property.name();
    }
    // Without at least one such property the silent spy below would prove nothing.
    EXPECT_GT(session, 0);
    EXPECT_TRUE(spy.isEmpty());
}
