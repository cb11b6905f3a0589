/*
 * Keeps at most one child widget filling a layout without margins, and answers the outer layout's
 * size questions. A preferred height wins over the content's own hint, and each change of content
 * or height calls updateGeometry so that the outer layout asks again.
 */
#include "editor/screen/EditorSlot.h"

#include <QVBoxLayout>

namespace ombrix::editor {

EditorSlot::EditorSlot(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void EditorSlot::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    // Deleting the old widget also takes it out of the layout, so the new one never shares the
    // space. If it was destroyed elsewhere, the QPointer is null and the delete does nothing.
    delete m_content.data();
    m_content = content;
    if (content) {
        content->setParent(this);
        layout()->addWidget(content);
        content->show();
    }
    updateGeometry();
}

void EditorSlot::setPreferredHeight(std::optional<int> height)
{
    if (height == m_preferredHeight)
        return;
    m_preferredHeight = height;
    updateGeometry();
}

QSize EditorSlot::sizeHint() const
{
    if (m_preferredHeight)
        return { 0, *m_preferredHeight };
    // A widget without a layout reports -1 by -1, which becomes 0 by 0 here.
    return m_content ? m_content->sizeHint().expandedTo({ 0, 0 }) : QSize(0, 0);
}

QSize EditorSlot::minimumSizeHint() const
{
    return { 0, 0 };
}

} // namespace ombrix::editor
