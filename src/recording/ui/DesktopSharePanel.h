#pragma once

#include "platform/DesktopSourceChooser.h"
#include "recording/NewRecordingSheetModel.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace ombrix::recording {

// The source area of the new-recording sheet on a Wayland session, in place of the
// grid: programs there cannot list other programs' windows, so "Screen" and "Window"
// open the desktop's own dialog (the portal's), and the panel shows what was shared,
// with its size and its last picture. The desktop's choice is kept ("asked once",
// recording/DesktopShare.h), and a sheet that opens on a kind with a kept choice asks
// the desktop to restore it. What this desktop does not offer is
// said where the user meets it: windows, the pointer's place, clicks.
class DesktopSharePanel : public QWidget {
    Q_OBJECT
public:
    DesktopSharePanel(platform::DesktopSourceChooser &chooser, NewRecordingSheetModel &model, QWidget *parent);

    // The offer, then a stored choice of the model's kind restored.
    QCoro::Task<void> begin();
    // The desktop's dialog for the model's kind.
    QCoro::Task<void> choose();
    // Shown again from the model and the chooser.
    void refresh();

    // What the tests look at.
    QPushButton *chooseButton() const { return m_choose; }
    QString cardTitle() const;
    QString statusText() const;
    QString pointerNote() const;
    bool isChoosing() const { return m_choosing; }
    // What the desktop offers, once asked (begin()).
    const std::optional<platform::DesktopChooserOffer> &offer() const { return m_offer; }

    // The sentence under the card about the pointer, for this desktop's offer; empty
    // when the take gets a full pointer track. Pure.
    static QString pointerNote(const platform::DesktopChooserOffer &offer, bool clicksReadable);

Q_SIGNALS:
    void choiceChanged();

private:
    platform::DesktopSourceKind chooserKind() const;
    QCoro::Task<void> run(QString restoreToken);

    platform::DesktopSourceChooser &m_chooser;
    NewRecordingSheetModel &m_model;
    std::optional<platform::DesktopChooserOffer> m_offer;
    bool m_clicksReadable = false;
    bool m_choosing = false;
    QString m_error;

    QLabel *m_preview = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_pointer = nullptr;
    QPushButton *m_choose = nullptr;
};

} // namespace ombrix::recording
