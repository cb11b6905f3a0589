#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

// A place in the editor's layout for a view another part of the editor provides:
// empty and transparent at the section's size until the view is set, then the view
// fills it. A slot may ask for a height (its size hint) and give way below it down to
// its minimum when the window is short.
class EditorSlot final : public QWidget {
    Q_OBJECT
public:
    explicit EditorSlot(const QString &name, QWidget *parent = nullptr);

    // Replaces the content (the slot takes ownership; null empties it).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    void setPreferredHeight(std::optional<int> height);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QPointer<QWidget> m_content;
    std::optional<int> m_preferredHeight;
};

} // namespace ombrix::editor
