// The new-recording sheet's level meter on the harness's sound server: the virtual
// microphone plays a tone, a fresh source on a silent null sink hears nothing.
#include "SheetFixture.h"

#include "capture/MicLevelMonitor.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/NewRecordingSheetSections.h"

#include <QProcess>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A null sink with a virtual source on its monitor, for the life of the object.
class SilentMicrophone {
public:
    // The sink is loaded first because the source names that sink's monitor as its master. Nothing
    // plays into the sink, so the source delivers silence.
    SilentMicrophone()
    {
        m_sink = load({ "module-null-sink", "sink_name=ombrix_silent_feed" });
        m_source
            = load({ "module-virtual-source", "source_name=ombrix_silent_mic", "master=ombrix_silent_feed.monitor" });
    }
    ~SilentMicrophone()
    {
        // Modules are unloaded in the reverse order, source before sink, since the source reads
        // from the sink's monitor.
        for (const QString &module : { m_source, m_sink }) {
            // An empty id means that load failed, so there is nothing to unload.
            if (!module.isEmpty())
                QProcess::execute(QStringLiteral("pactl"), { "unload-module", module });
        }
    }
    bool isReady() const { return !m_sink.isEmpty() && !m_source.isEmpty(); }

private:
    static QString load(const QStringList &arguments)
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), QStringList { "load-module" } + arguments);
        // Gives up after five seconds; the output is then empty or partial, and an empty id makes
        // isReady() false.
        pactl.waitForFinished(5000);
        // On success pactl prints the index of the new module, which unload-module takes later.
        // Its errors go to stderr, so a failed load leaves an empty string here.
        return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    }
    QString m_sink;
    QString m_source;
};

class IntegrationSheetMeter : public SheetFixture {
protected:
    // The sections must be set before openSheet(), which copies them into the sheet's options. The
    // monitor factory is left unset here, so no fake sound server gets between the meter and the
    // real one.
    IntegrationSheetMeter()
    {
        recording::SheetSectionServices services;
        services.teleprompter = &teleprompter;
        services.cameras = [] { return QList<capture::CaptureDevice> {}; };
        sections = recording::standardSheetSections(services);
    }
    recording::TeleprompterController teleprompter;
};

} // namespace

TEST_F(IntegrationSheetMeter, HearsTheToneAndNotASilentSource)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("PULSE_SERVER")) << "run under scripts/test-session";
    SilentMicrophone silent;
    ASSERT_TRUE(silent.isReady());
    // An empty id stands for no choice, so the sheet opens on the default microphone whatever was
    // stored before.
    UserDefaults::standard().setString(recording::NewRecordingSheetModel::kMicrophoneIDKey, QString());
    openSheet();
    finishLoads();
    auto *meter = sheet->findChild<recording::MicLevelMeter *>();
    ASSERT_TRUE(meter);
    ASSERT_TRUE(waitUntil([&] { return meter->statusWord() == QLatin1String("Mic OK"); }, 10000))
        << "the default microphone carries the tone";
    sheet->model().setChosenMicrophoneID(QStringLiteral("ombrix_silent_mic"));
    ASSERT_TRUE(waitUntil([&] { return meter->statusWord() == QLatin1String("Mic test"); }, 10000));
    // The word could read "Mic test" for a moment just because the source changed. Half a second
    // more shows that no level follows from the new source.
    QTest::qWait(500);
    EXPECT_EQ(meter->statusWord(), QStringLiteral("Mic test")) << "silence stays silent";
    // Taken while the meter is still monitoring, because it is needed again after the sheet has
    // closed.
    capture::MicLevelMonitor *monitor = meter->monitor();
    ASSERT_TRUE(monitor);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(meter->isMonitoring());
    // The session's work is waited for before the source name is read, so the check doesn't race
    // with the stop that Escape set off.
    monitor->waitForSessionWork();
    EXPECT_FALSE(monitor->monitoredSourceName()) << "closing the sheet stops the monitor";
}
