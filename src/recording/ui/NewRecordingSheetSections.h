#pragma once

#include "capture/CaptureDevice.h"
#include "library/RecordingCursorMode.h"
#include "recording/ui/NewRecordingSheet.h"
#include "settings/DevicePickerOptions.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace ombrix::capture {
class MicLevelMonitor;
}

namespace ombrix::recording {

class NewRecordingSheetModel;
class TeleprompterController;

// --- pure rules of the lower sections ---------------------------------------------------

// The level meter's word: "Mic off" while inactive, "Mic OK" above 0.04, else "Mic test".
QString micStatusWord(bool active, float level);
enum class MicBarTint { tertiary, green, red };
// Below 0.04 tertiary, up to 0.7 green, from 0.7 red.
MicBarTint micBarTint(float level);
// The level's bar width in `available`: the clamped fraction, never under 2 points.
qreal micBarWidth(float level, qreal available);

// The menu and card of a cursor mode: title, symbol and description.
struct CursorModePresentation {
    QString title;
    QString symbol;
    QString description;
};
CursorModePresentation cursorModePresentation(library::RecordingCursorMode mode);

// The tooltips of the options row.
QString topBarTooltip(bool chromeEnabled, bool includeChrome);
// `panelsLeftOut`: the capture layer reads windows' own content (Composite), so the
// floating panel stays out of recordings; without it the tooltip promises nothing.
QString teleprompterTooltip(bool visible, bool panelsLeftOut);

// --- widgets ---------------------------------------------------------------------------

// A small on/off switch.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    ToggleSwitch(QSize size, QWidget *parent);
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QSize m_size;
};

// The device picker of an input card: a menu of "System default" and the devices. Its
// rows are asked (on a worker) when it is built and each time its menu opens, so a
// device plugged in meanwhile shows up; a stored id that no device has stays stored
// and the picker then shows no row as chosen.
class DevicePicker : public QToolButton {
    Q_OBJECT
public:
    using DeviceList = std::function<QList<capture::CaptureDevice>()>;
    DevicePicker(DeviceList devices, QWidget *parent);

    void setSelectedID(const QString &id);
    const QString &selectedID() const { return m_selectedID; }
    const QList<settings::DevicePickerOption> &options() const { return m_options; }
    QMenu *popup() const { return m_menu; }
    // How many times the rows were asked for.
    int queries() const { return m_queries; }
    void setDimmed(bool dimmed);
    qreal drawnOpacity() const { return m_opacity; }

Q_SIGNALS:
    void chosen(const QString &id);
    void optionsLoaded();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void query();
    void rebuildMenu();

    DeviceList m_devices;
    QMenu *m_menu = nullptr;
    QList<settings::DevicePickerOption> m_options;
    QString m_selectedID;
    int m_queries = 0;
    quint64 m_generation = 0;
    qreal m_opacity = 1.0;
};

// The microphone level meter at the end of the "Inputs" header: a bar and a word. Its
// monitor runs from the moment the meter is shown until the sheet closes, on the
// chosen microphone (the default one when none is chosen).
class MicLevelMeter : public QWidget {
    Q_OBJECT
public:
    using MonitorFactory = std::function<std::unique_ptr<capture::MicLevelMonitor>()>;
    MicLevelMeter(NewRecordingSheetModel &model, MonitorFactory monitors, QWidget *parent);
    ~MicLevelMeter() override;

    QString statusWord() const;
    float displayedLevel() const;
    capture::MicLevelMonitor *monitor() const { return m_monitor.get(); }
    bool isMonitoring() const { return m_monitoring; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void follow();
    void stopMonitor();

    NewRecordingSheetModel &m_model;
    MonitorFactory m_factory;
    std::unique_ptr<capture::MicLevelMonitor> m_monitor;
    bool m_monitoring = false;
    QString m_monitoredID;
    float m_drawnLevel = -1;
    bool m_drawnActive = false;
};

// One of the three input cards: a switch row, then a device picker or a subtitle.
class InputCard : public QWidget {
    Q_OBJECT
public:
    InputCard(QString title, QString symbol, QString offSymbol, QWidget *parent);
    ToggleSwitch *toggle() const { return m_switch; }
    void setOn(bool on);
    bool isOn() const { return m_on; }
    QString currentSymbol() const;
    void setSecondLine(QWidget *line);
    QLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    QString m_offSymbol;
    bool m_on = false;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    ToggleSwitch *m_switch = nullptr;
    class QVBoxLayout *m_column = nullptr;
};

// The cursor-mode card: a menu of the offered modes with a check on the mode in force.
class CursorModeCard : public QAbstractButton {
    Q_OBJECT
public:
    CursorModeCard(NewRecordingSheetModel &model, QWidget *parent);
    QMenu *menu() const { return m_menu; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void rebuildMenu();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void present();

    NewRecordingSheetModel &m_model;
    QMenu *m_menu = nullptr;
};

// A compact control of the options row: symbol, title and switch in a rounded box.
class OptionControl : public QWidget {
    Q_OBJECT
public:
    OptionControl(QString title, QWidget *parent);
    ToggleSwitch *toggle() const { return m_switch; }
    QLabel *titleLabel() const { return m_title; }
    void present(const QString &symbol, const QColor &symbolColor, const QColor &titleColor, qreal fillOpacity,
        qreal strokeOpacity, qreal opacity, bool enabled, const QString &tooltip);
    QString symbol() const { return m_symbolName; }
    qreal drawnOpacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    ToggleSwitch *m_switch = nullptr;
    QString m_symbolName;
    qreal m_fillOpacity = 0.9;
    qreal m_strokeOpacity = 0.55;
    qreal m_opacity = 1.0;
};

// What the lower sections need beyond the sheet's model.
struct SheetSectionServices {
    // The shared controller of the floating script panel (required for the row).
    TeleprompterController *teleprompter = nullptr;
    // Device lists (blocking; asked on workers). The device catalog's when none.
    DevicePicker::DeviceList cameras;
    DevicePicker::DeviceList microphones;
    // The level meter's monitor; the sound server's when none.
    MicLevelMeter::MonitorFactory monitors;
    // Whether recordings leave the application's panels out; asked on a worker (the
    // capture layer's Composite check) when none.
    std::function<bool()> panelsLeftOut;
};

// The options row, the inputs and the start footer of the new-recording sheet.
NewRecordingSheet::SectionFactory standardSheetSections(SheetSectionServices services);

// The three sections as widgets, for the factory and for tests.
class CaptureOptionsRow : public QWidget {
    Q_OBJECT
public:
    CaptureOptionsRow(NewRecordingSheetModel &model, TeleprompterController *teleprompter,
        std::function<bool()> panelsLeftOut, QWidget *parent);
    OptionControl *topBar() const { return m_topBar; }
    OptionControl *teleprompterControl() const { return m_teleprompter; }
    void refresh();

private:
    NewRecordingSheetModel &m_model;
    QPointer<TeleprompterController> m_controller;
    OptionControl *m_topBar = nullptr;
    OptionControl *m_teleprompter = nullptr;
    bool m_panelsLeftOut = false;
};

class CaptureInputsSection : public QWidget {
    Q_OBJECT
public:
    CaptureInputsSection(NewRecordingSheetModel &model, const SheetSectionServices &services, QWidget *parent);
    InputCard *cameraCard() const { return m_camera; }
    InputCard *microphoneCard() const { return m_microphone; }
    InputCard *systemAudioCard() const { return m_systemAudio; }
    DevicePicker *cameraPicker() const { return m_cameraPicker; }
    DevicePicker *microphonePicker() const { return m_microphonePicker; }
    CursorModeCard *cursorCard() const { return m_cursor; }
    MicLevelMeter *meter() const { return m_meter; }
    void refresh();

private:
    NewRecordingSheetModel &m_model;
    QLabel *m_title = nullptr;
    QLabel *m_audioSubtitle = nullptr;
    InputCard *m_camera = nullptr;
    InputCard *m_microphone = nullptr;
    InputCard *m_systemAudio = nullptr;
    DevicePicker *m_cameraPicker = nullptr;
    DevicePicker *m_microphonePicker = nullptr;
    CursorModeCard *m_cursor = nullptr;
    MicLevelMeter *m_meter = nullptr;
};

class StartFooter : public QWidget {
    Q_OBJECT
public:
    StartFooter(NewRecordingSheetModel &model, QWidget *parent);
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *startButton() const { return m_start; }
    qreal startOpacity() const;
    void refresh();

private:
    NewRecordingSheetModel &m_model;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_start = nullptr;
};

} // namespace ombrix::recording
