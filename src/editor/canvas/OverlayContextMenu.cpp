/*
 * Builds a popup menu whose entries hold small edit functions and never touch the clip themselves.
 * Triggering an entry passes its edit to the caller's `update`, which decides when and on which
 * clip to run it. The clip in the context is read only to choose which entries appear and how the
 * toggles look. The geometry behind placement, radius and size edits, along with the option lists,
 * comes from the pip functions.
 */
#include "editor/canvas/OverlayContextMenu.h"

#include "editor/canvas/PipGeometry.h"
#include "services/ui/SymbolImage.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace ombrix::editor {

using model::VideoOverlayClip;
using Edit = std::function<void(VideoOverlayClip &)>;

namespace {

// Uses the same translation context as the option labels built in PipGeometry.cpp, so one set of
// translations covers the whole menu.
QString menuText(const char *text)
{
    return QCoreApplication::translate("DraggablePIP", text);
}

} // namespace

QMenu *makeOverlayContextMenu(QWidget *parent, const OverlayMenuContext &context)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("overlayContextMenu"));
    // Closing the menu deletes it, and its submenus and connections go with it, so a caller must
    // not keep the pointer past that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Copied because the actions fire after this function has returned, when the caller's context
    // may be gone.
    const auto update = context.update;
    // Adds an entry that forwards one edit. The target menu is the connection's context object, so
    // the connection ends with that menu. An empty `update` turns the entry into a no-op.
    const auto add = [update](QMenu *to, const QString &label, Edit edit) {
        QAction *action = to->addAction(label);
        QObject::connect(action, &QAction::triggered, to, [update, edit = std::move(edit)] {
            if (update)
                update(edit);
        });
        return action;
    };

    const std::pair<const char *, pip::Placement> placements[] = {
        { "Bring to top-right corner", pip::Placement::topRight },
        { "Bring to bottom-right corner", pip::Placement::bottomRight },
        { "Bring to bottom-left corner", pip::Placement::bottomLeft },
        { "Bring to top-left corner", pip::Placement::topLeft },
    };
    for (const auto &[label, placement] : placements)
        add(menu, menuText(label), [placement](VideoOverlayClip &clip) { pip::applyPlacement(clip, placement); });
    menu->addSeparator();

    QMenu *radius = menu->addMenu(menuText("Corner radius"));
    for (const pip::RadiusOption &option : pip::cornerRadiusOptions()) {
        // The canvas and displayed rectangle are captured as they were when the menu was built,
        // and the radius limit is worked out from those values.
        add(radius, option.label,
            [value = option.value, canvas = context.canvas, displayed = context.displayed](
                VideoOverlayClip &clip) { pip::applyCornerRadius(clip, value, canvas, displayed); });
    }
    QMenu *rotate = menu->addMenu(menuText("Rotate"));
    // The angle is assigned, not added: choosing +90° twice still leaves a quarter turn.
    for (const pip::ValueOption &option : pip::rotationOptions())
        add(rotate, option.label, [value = option.value](VideoOverlayClip &clip) { clip.rotationRadians = value; });

    QMenu *border = menu->addMenu(menuText("Border"));
    using Style = VideoOverlayClip::BorderStyle;
    // Capturing by reference is fine here because the helper runs only during this call; the edit
    // that outlives it holds `style` by value.
    const auto styleItem = [&](const char *label, Style style) {
        add(border, menuText(label), [style](VideoOverlayClip &clip) { clip.borderStyle = style; });
    };
    styleItem("None", Style::none());
    styleItem("Thin white", Style::thinWhite());
    styleItem("Thick white", Style::thickWhite());
    border->addSeparator();
    styleItem("Soft shadow (no ring)", Style::softShadow());
    styleItem("Glow ring", Style::glowRing());
    border->addSeparator();
    QAction *custom = border->addAction(menuText("Custom color\u2026"));
    // Bypasses `add` since there is no finished edit to hand over yet, only a callback to call.
    QObject::connect(custom, &QAction::triggered, border, [open = context.customColor] {
        if (open)
            open();
    });

    const bool isVideo = context.clip.mediaKind == VideoOverlayClip::MediaKind::video;
    if (isVideo) {
        QMenu *blur = menu->addMenu(menuText("Background blur"));
        for (const pip::ValueOption &option : pip::backgroundBlurOptions())
            add(blur, option.label, [value = option.value](VideoOverlayClip &clip) { clip.backgroundBlur = value; });
        const bool on = context.clip.autoFrameFaceCam;
        QAction *frame = menu->addAction(on ? menuText("Auto-frame on") : menuText("Auto-frame face"));
        frame->setCheckable(true);
        frame->setChecked(on);
        frame->setIcon(
            app::SymbolImage::icon(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("person.crop.square"),
                QSize(16, 16), menu->palette().color(QPalette::Text)));
        // Qt flips a checkable action before emitting triggered, so `checked` is already the new
        // value: with a stored true, a click writes false. The setChecked call above does not emit
        // triggered, so building the menu edits nothing.
        QObject::connect(frame, &QAction::triggered, menu, [update](bool checked) {
            if (update)
                update([checked](VideoOverlayClip &clip) { clip.autoFrameFaceCam = checked; });
        });
    }

    QMenu *size = menu->addMenu(menuText("Size"));
    for (const pip::ValueOption &option : pip::sizeOptions())
        add(size, option.label, [value = option.value](VideoOverlayClip &clip) { pip::applySizePreset(clip, value); });
    menu->addSeparator();

    QAction *mirror = menu->addAction(menuText("Mirror (selfie)"));
    mirror->setCheckable(true);
    mirror->setChecked(context.clip.mirrored);
    QObject::connect(mirror, &QAction::triggered, menu, [update](bool checked) {
        if (update)
            update([checked](VideoOverlayClip &clip) { clip.mirrored = checked; });
    });
    return menu;
}

} // namespace ombrix::editor
