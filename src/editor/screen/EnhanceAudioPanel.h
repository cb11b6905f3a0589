#pragma once

#include "model/AudioEnhancerSettings.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace ombrix::editor {

class EditorState;

// The voice polish panel of the preview's polish chip: a preset (off, natural,
// broadcast, punchy) and a strength, kept as the user's pending choice until a
// button hands it on, and the buttons the pending choice, the polish in effect and a
// running pass allow. The panel does no work: `onApply` and `onRevert` are the
// editor's.
class EnhanceAudioPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    enum class Option { off, natural, broadcast, punchy };
    static constexpr std::array kOptions { Option::off, Option::natural, Option::broadcast, Option::punchy };
    static QString label(Option option);
    static QString description(Option option);
    static std::optional<model::AudioEnhancerSettings::Preset> preset(Option option);

    // The primary button's title, whether the choice differs from what is in effect,
    // and whether the button takes a press.
    static QString primaryTitle(Option draft, bool isActive, bool isBusy);
    static bool hasChanges(
        Option draft, double draftStrength, const model::AudioEnhancerSettings &applied, bool isActive);
    static bool primaryEnabled(
        Option draft, double draftStrength, const model::AudioEnhancerSettings &applied, bool isActive, bool isBusy);

    using ApplyAction = std::function<void(const model::AudioEnhancerSettings &)>;
    EnhanceAudioPanel(
        EditorState &state, ApplyAction onApply, std::function<void()> onRevert, QWidget *parent = nullptr);

    Option draftOption() const { return m_draftOption; }
    // Per cent, 0...100; the applied strength × 100 until the slider moves.
    double draftStrength() const { return m_draftStrength; }
    void setDraftOption(Option option);
    // The primary button's action: off reverts, a preset applies the pending choice.
    void performPrimaryAction();

    // The parts, for tests and screenshots.
    QAbstractButton *optionButton(Option option) const;
    QLabel *descriptionLabel() const { return m_description; }
    QLabel *strengthText() const { return m_strengthText; }
    QSlider *strengthSlider() const { return m_strength; }
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *revertButton() const { return m_revert; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();

    QPointer<EditorState> m_state;
    ApplyAction m_onApply;
    std::function<void()> m_onRevert;
    Option m_draftOption = Option::broadcast;
    double m_draftStrength = 100;
    QButtonGroup *m_options = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_strengthText = nullptr;
    QSlider *m_strength = nullptr;
    QPushButton *m_revert = nullptr;
    QPushButton *m_primary = nullptr;
};

} // namespace ombrix::editor
