#pragma once

#include "model/ExportAspectRatio.h"

#include <QToolButton>

class QMenu;

namespace ombrix::editor {

class EditorScreenState;

// The export aspect menu of the editor's bar: a capsule with the aspect symbol, the
// take's aspect ("Default", "16:9", "9:16", "1:1") and a small chevron, that opens the
// list of aspects. An aspect other than "Default" shows in the accent colour on an
// accent tint, "Default" in the secondary text colour on the control fill. Choosing
// another aspect is one undo step.
class ExportAspectMenuButton final : public QToolButton {
    Q_OBJECT
public:
    explicit ExportAspectMenuButton(EditorScreenState &screen, QWidget *parent = nullptr);

    QMenu *aspectMenu() const { return m_menu; }
    // The label's aspect and whether it is highlighted (not automatic).
    model::ExportAspectRatio shownAspect() const;
    bool isHighlighted() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    EditorScreenState &m_screen;
    QMenu *m_menu = nullptr;
};

} // namespace ombrix::editor
