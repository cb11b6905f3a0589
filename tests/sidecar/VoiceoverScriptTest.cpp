/*
 * Checks how an editor state tells generated voiceover clips from the user's own, swaps or removes
 * them, and finds the script text that goes with them. Clips are built in memory with clip(),
 * while script files are written into a TakeFolder so that the lookup meets real names, contents
 * and modification times. The rule in the first test, a match by label or by file name, carries
 * the others: replacing, seeding and the lookup beside the audio depend on whether a clip counts
 * as generated.
 */
#include "SidecarTestSupport.h"

#include <QDateTime>

using namespace ombrix;
using editor::EditorState;
using sidecar::test::TakeFolder;

namespace {

// Each call draws a new id, so a test must keep the returned clip if it wants to compare against
// it later; building it again with the same arguments gives another clip.
model::AudioClip clip(const QUrl &url, const QString &label, double start, std::optional<QString> script = {})
{
    model::AudioClip c;
    c.id = QUuid::createUuid();
    c.startTime = start;
    c.duration = 2;
    c.url = url;
    c.label = label;
    c.script = std::move(script);
    return c;
}

// The asserts need a void function, and a failed one leaves this helper but not the calling test.
// ReadWrite does not truncate, so the text already written to the file survives the change of
// time.
void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

// The last row marks the boundary: a hyphenated label is no label match, and the file name has the
// words in the middle instead of at its start.
TEST(VoiceoverScripts, GeneratedVoiceoversAreKnownByLabelOrFileName)
{
    const struct {
        const char *label;
        const char *file;
        bool generated;
    } cases[] = {
        { "AI Voiceover", "voice.m4a", true },
        { "My generated VOICEOVER take", "voice.m4a", true },
        { "Intro", "AI-Voiceover-2.m4a", true },
        { "Intro", "ai-voiceover.mp3", true },
        { "Mic", "mic.m4a", false },
        { "AI-voiceover", "my-ai-voiceover.m4a", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            EditorState::isGeneratedVoiceover(QString::fromLatin1(c.label), QString::fromLatin1(c.file)), c.generated)
            << c.label << " / " << c.file;
}

// Here the old clip counts as generated by its file name and the new one by its label, so both
// ways of matching take part in one replacement.
TEST(VoiceoverScripts, ReplacingKeepsOneGeneratedVoiceoverAndTheUsersClips)
{
    TakeFolder take;
    auto state = take.makeState();
    const model::AudioClip mine = clip(take.url(QStringLiteral("mic.m4a")), QStringLiteral("Mic"), 3);
    const model::AudioClip first = clip(take.url(QStringLiteral("ai-voiceover-1.m4a")), QStringLiteral("Intro"), 3);
    state->setVoiceClips({ mine, first });
    // A zoom is selected first so that the test can see the replacement move the selection from
    // the zoom to the new clip.
    state->selectZoom(QUuid::createUuid());

    const model::AudioClip second = clip(take.url(QStringLiteral("voice.m4a")), QStringLiteral("AI Voiceover"), 0);
    state->replaceGeneratedVoiceover(second);
    EXPECT_EQ(state->voiceClips(), (QList<model::AudioClip> { second, mine }));
    EXPECT_EQ(state->selectedClipID(), second.id);
    EXPECT_FALSE(state->selectedZoomID());
    // One entry for the setup and the replacement together, so dropping the old clip and adding
    // the new one cannot be two undo steps.
    EXPECT_EQ(state->undoStack().size(), 1);
    EXPECT_EQ(EditorState::generatedVoiceoverClips(state->voiceClips()), QList<model::AudioClip> { second });
    state->removeGeneratedVoiceoverClips();
    EXPECT_EQ(state->voiceClips(), QList<model::AudioClip> { mine });
}

TEST(VoiceoverScripts, TheEditorIsSeededFromScriptsThenCaptions)
{
    TakeFolder take;
    auto state = take.makeState();
    EXPECT_FALSE(state->existingVoiceoverScript());
    // Given out of order and with padding: the starts 2, 0 and 4 must be sorted, the texts trimmed
    // and the blank one dropped to give "hello world".
    state->setCaptions({ { QUuid::createUuid(), 2, 3, QStringLiteral(" world "), {} },
        { QUuid::createUuid(), 0, 1, QStringLiteral("hello"), {} },
        { QUuid::createUuid(), 4, 5, QStringLiteral(" "), {} } });
    EXPECT_EQ(state->existingVoiceoverScript(), QStringLiteral("hello world"));

    state->setVoiceClips({ clip(take.url(QStringLiteral("b.m4a")), QStringLiteral("B"), 1, QStringLiteral(" user b ")),
        clip(take.url(QStringLiteral("a.m4a")), QStringLiteral("A"), 1, QStringLiteral("user a")) });
    EXPECT_EQ(state->existingVoiceoverScript(), QStringLiteral("user a")); // equal starts: by label
    // This clip starts at 9, after both user clips at 1, so it can win only by being generated,
    // not by its start.
    state->setVoiceClips(state->voiceClips()
        + QList<model::AudioClip> {
            clip(take.url(QStringLiteral("ai-voiceover.m4a")), QStringLiteral("x"), 9, QStringLiteral("generated")) });
    EXPECT_EQ(state->existingVoiceoverScript(), QStringLiteral("generated"));
}

// The script files are added from the weakest candidate to the strongest, so each new one has to
// displace the answer before it. Changing the order of the writes would take the meaning out of
// the checks.
TEST(VoiceoverScripts, StoredClipsFindTheirScriptBesideThem)
{
    TakeFolder take;
    const QUrl audio = take.url(QStringLiteral("ai-voiceover-7.m4a"));
    library::SidecarVoiceClip stored;
    stored.file = QStringLiteral("ai-voiceover-7.m4a");
    stored.label = QStringLiteral("Narration");
    EXPECT_FALSE(EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()));

    // The files matching the pattern, newest first; a blank newer one is skipped.
    take.write(QStringLiteral("ai-voiceover-script-old.txt"), "older");
    // The mixed case shows that the pattern ignores case in both the name and the extension.
    take.write(QStringLiteral("AI-Voiceover-Script-new.TXT"), "newer");
    take.write(QStringLiteral("ai-voiceover-script-blank.txt"), "  \n");
    take.write(QStringLiteral(".ai-voiceover-script-hidden.txt"), "hidden");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setModified(take.file(QStringLiteral("ai-voiceover-script-old.txt")), now.addSecs(-300));
    setModified(take.file(QStringLiteral("AI-Voiceover-Script-new.TXT")), now.addSecs(-200));
    setModified(take.file(QStringLiteral("ai-voiceover-script-blank.txt")), now.addSecs(-100));
    // The hidden file gets the newest time of all, so the answer "newer" proves that it was left
    // out and did not merely lose on age.
    setModified(take.file(QStringLiteral(".ai-voiceover-script-hidden.txt")), now);
    EXPECT_EQ(EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()), QStringLiteral("newer"));

    // The fixed names come first, in their order.
    take.write(QStringLiteral("ai-voiceover-script-7.txt"), "by the rest of the name");
    EXPECT_EQ(EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()),
        QStringLiteral("by the rest of the name"));
    take.write(QStringLiteral("ai-voiceover-7-script.txt"), "by the base name");
    EXPECT_EQ(
        EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()), QStringLiteral("by the base name"));
    take.write(QStringLiteral("ai-voiceover-script.txt"), "\tthe take's script\n");
    EXPECT_EQ(
        EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()), QStringLiteral("the take's script"));

    // A clip that is no generated voiceover does not look at them.
    EXPECT_FALSE(EditorState::resolveStoredVoiceoverScript(stored, take.url(QStringLiteral("mic.m4a")), take.path()));
    // Text that is not UTF-8 is no script.
    take.write(QStringLiteral("notes.txt"), QByteArray("caf\xe9", 4));
    stored.scriptFile = QStringLiteral("notes.txt");
    EXPECT_EQ(
        EditorState::resolveStoredVoiceoverScript(stored, audio, take.path()), QStringLiteral("the take's script"));
    EXPECT_FALSE(EditorState::readTrimmedTextFile(take.file(QStringLiteral("notes.txt"))));
    EXPECT_EQ(EditorState::readTrimmedTextFiles({ take.file(QStringLiteral("notes.txt")),
                  take.file(QStringLiteral("ai-voiceover-script-old.txt")), take.file(QStringLiteral("none.txt")) }),
        QStringList { QStringLiteral("older") });
}
