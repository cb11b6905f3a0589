/*
 * Starts a separate editing process on a take folder, kills it after a random number of reports
 * and checks that what it reported as saved is on disk. The child prints "saved N" lines, and the
 * highest N is compared with the edit numbers read back from the sidecar and the captions file.
 * The rounds share one folder, so a later process starts on what the killed one left.
 */
#include "foundation/FileUtil.h"
#include "library/ProjectSidecar.h"
#include "model/CaptionSegment.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ombrix::editor::test {
namespace {

// The number of the edit a title written by the editing process carries.
qint64 editNumber(const QString &title)
{
    // "edit-17" gives 17. Other text gives -1, which is below any reported number, so a missing
    // title fails the comparison.
    static const QRegularExpression pattern(QStringLiteral("^edit-(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(title);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

TEST(IntegrationTakeFiles, AKilledEditorLeavesEveryReportedSaveOnDisk)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/take");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(files::writeAtomically(folder + QStringLiteral("/screen.mp4"), QByteArray(64, '\0')));
    QRandomGenerator random(20261217);
    int roundsWithSaves = 0;

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess editor;
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Round 3 passes 3000000 and expects reports from there up, so a file left by round 2 does
        // not pass for a new save.
        editor.start(QStringLiteral(EDITOR_EDIT_UNTIL_KILLED), { folder, QString::number(round * 1000000) });
        ASSERT_TRUE(editor.waitForStarted());
        // The first report, then a random number of further reports, then the kill.
        ASSERT_TRUE(editor.waitForReadyRead(30000));
        const int reportsBeforeKill = static_cast<int>(random.bounded(1, 150));
        QByteArray output;
        while (output.count('\n') < reportsBeforeKill && editor.state() == QProcess::Running) {
            output += editor.readAllStandardOutput();
            editor.waitForReadyRead(50);
        }
        editor.kill();
        ASSERT_TRUE(editor.waitForFinished(10000));
        // Reports still in the pipe at the kill count too.
        output += editor.readAllStandardOutput();

        qint64 lastReported = -1;
        // A last line cut short gives a smaller number, which std::max ignores: "saved 30000"
        // after "saved 3000012" changes nothing.
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("saved "))
                lastReported = std::max(lastReported, line.mid(6).toLongLong());
        }
        ASSERT_GE(lastReported, round * 1000000);
        ++roundsWithSaves;

        // Every file reads, and holds at least the last reported edit.
        const std::optional<QByteArray> sidecarBytes = files::readRegularFile(folder + QStringLiteral("/sidecar.json"));
        ASSERT_TRUE(sidecarBytes);
        const library::ProjectSidecar sidecar = library::decodeProjectSidecar(*sidecarBytes);
        EXPECT_GE(editNumber(sidecar.windowTitle.value_or(QString())), lastReported);
        const std::optional<QByteArray> captionsBytes
            = files::readRegularFile(folder + QStringLiteral("/captions.json"));
        ASSERT_TRUE(captionsBytes);
        const QList<model::CaptionSegment> captions = model::decodeCaptionsFile(*captionsBytes);
        ASSERT_EQ(captions.size(), 1);
        // Captions may trail by two edits: after report 3000012, caption 3000010 passes.
        EXPECT_GE(editNumber(captions.first().text), lastReported - 2);
        // Nothing was ever found unreadable and kept aside.
        EXPECT_TRUE(QDir(folder).entryList({ QStringLiteral("*.unreadable-*") }).isEmpty());
    }
    EXPECT_EQ(roundsWithSaves, 8);
}

} // namespace
} // namespace ombrix::editor::test
