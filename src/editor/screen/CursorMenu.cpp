/*
 * Builds the cursor menu from the editor state and works out the label, symbol and tooltip texts
 * that the toolbar shows for the pointer and the clicks. Fixed tables hold the choices; fill()
 * walks them, marks the current value with a check symbol and attaches a handler to each row it
 * adds from them. Those handlers go through addLookRow, which takes the undo step before it
 * applies the change. Rows are a snapshot of the state at fill time and don't update themselves,
 * so fill() has to run again before each showing.
 */
#include "editor/screen/CursorMenu.h"

#include "editor/state/EditorState.h"
#include "model/ClickAnnotation.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorRingStyle.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

#include <array>
#include <cmath>
#include <functional>

namespace ombrix::editor::CursorMenu {
namespace {

using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;
using Color = app::KovaTheme::Color;

// Takes the place of a row's own symbol when the row is the current choice. Apart from the
// checkable Visible row, this is how the menu shows what is selected.
const QString kChecked = QStringLiteral("checkmark.circle.fill");

// Uses the same "CursorMenu" context as the QT_TRANSLATE_NOOP marks in the tables below. The
// tables keep the untranslated text, and the lookup happens here as the menu is filled.
QString tr(const char *text)
{
    return QCoreApplication::translate("CursorMenu", text);
}

QIcon symbolIcon(const QString &name, Color color = Color::textPrimary)
{
    return app::SymbolImage::icon(name, QSize(16, 16), app::KovaTheme::color(color));
}

// A row with its symbol (kept on the action under "symbol").
QAction *addRow(QMenu &menu, const QString &symbol, const QString &title, Color color = Color::textPrimary)
{
    QAction *action = menu.addAction(symbolIcon(symbol, color), title);
    action->setProperty("symbol", symbol);
    return action;
}

// The style values icon and largePointer have no row in the table, so a take that has one of them
// shows no check mark in the Style section.
struct StyleRow {
    CursorVisualStyle style;
    const char *rowTitle;
    const char *rowSymbol;
};
constexpr std::array kStyleRows {
    StyleRow { CursorVisualStyle::pointer, QT_TRANSLATE_NOOP("CursorMenu", "Pointer"), "cursorarrow" },
    StyleRow { CursorVisualStyle::ring, QT_TRANSLATE_NOOP("CursorMenu", "Cursor Highlight"), "cursorarrow.click.2" },
    StyleRow { CursorVisualStyle::touch, QT_TRANSLATE_NOOP("CursorMenu", "Touch"), "hand.tap" },
};

struct ColorRow {
    const char *title;
    // A function rather than a value: the preset is fetched when the menu is filled, not while
    // this table is being initialised.
    const model::CursorRingStyle &(*preset)();
};
const std::array<ColorRow, 6> kColorRows { {
    { QT_TRANSLATE_NOOP("CursorMenu", "Amber"), &model::CursorRingStyle::amber },
    { QT_TRANSLATE_NOOP("CursorMenu", "Blue"), &model::CursorRingStyle::blue },
    { QT_TRANSLATE_NOOP("CursorMenu", "Green"), &model::CursorRingStyle::green },
    { QT_TRANSLATE_NOOP("CursorMenu", "Purple"), &model::CursorRingStyle::purple },
    { QT_TRANSLATE_NOOP("CursorMenu", "Red"), &model::CursorRingStyle::red },
    { QT_TRANSLATE_NOOP("CursorMenu", "White"), &model::CursorRingStyle::white },
} };

struct EffectRow {
    CursorClickAnimationStyle effect;
    const char *title;
    const char *symbol;
};
constexpr std::array kEffectRows {
    EffectRow { CursorClickAnimationStyle::ripple, QT_TRANSLATE_NOOP("CursorMenu", "Ripple"), "circle.dotted" },
    EffectRow {
        CursorClickAnimationStyle::pulse, QT_TRANSLATE_NOOP("CursorMenu", "Drag"), "smallcircle.filled.circle" },
    EffectRow { CursorClickAnimationStyle::bounce, QT_TRANSLATE_NOOP("CursorMenu", "Bounce"), "circle.fill" },
    EffectRow { CursorClickAnimationStyle::none, QT_TRANSLATE_NOOP("CursorMenu", "Off"), "eye.slash" },
};

// The value is what the state stores and is compared with; the symbol is only what the row draws.
// They can differ: Hand stores "hand.tap.fill" but draws "hand.tap".
struct IconRow {
    const char *title;
    const char *value;
    const char *symbol;
};
constexpr std::array kIconRows {
    IconRow { QT_TRANSLATE_NOOP("CursorMenu", "Sparkle"), "sparkle", "sparkle" },
    IconRow { QT_TRANSLATE_NOOP("CursorMenu", "Hand"), "hand.tap.fill", "hand.tap" },
    IconRow { QT_TRANSLATE_NOOP("CursorMenu", "Target"), "scope", "scope" },
};

// A row whose action changes the take's look: one undo step first, so that Undo
// reverts this change alone.
QAction *addLookRow(QMenu &menu, EditorState &state, const QString &title, const QString &symbol,
    std::function<void(EditorState &)> change)
{
    QAction *action = addRow(menu, symbol, title);
    // A weak pointer, because the menu may outlive the state; a click on a leftover row then does
    // nothing.
    QPointer<EditorState> take = &state;
    QObject::connect(action, &QAction::triggered, &menu, [take, change = std::move(change)] {
        if (!take)
            return;
        take->pushUndo();
        change(*take);
    });
    return action;
}

// A disabled row that only informs, used where a section has nothing to choose.
QAction *addNote(QMenu &menu, const QString &title, const QString &symbol)
{
    QAction *action = addRow(menu, symbol, title, Color::textSecondary);
    action->setEnabled(false);
    return action;
}

} // namespace

void toggleClickOverlay(EditorState &state)
{
    const bool on = state.showAnnotations();
    state.setShowAnnotations(!on);
}

// Only a count of exactly 1 drops the plural "s", so 0 reads "0 clicks detected".
QString clicksToolTip(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" click") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" detected · toggle overlay");
}

QString clicksSymbol(bool overlayOn)
{
    return overlayOn ? QStringLiteral("cursorarrow.click.2") : QStringLiteral("cursorarrow.click");
}

bool isActive(const EditorState &state)
{
    return state.cursorVisualStyle() == CursorVisualStyle::touch || state.showCursorRing();
}

QString title(const EditorState &state)
{
    const CursorVisualStyle style = state.cursorVisualStyle();
    // Touch is tested before the visibility flag, so a touch take reads "Touch" even with
    // showCursorRing() off, in step with isActive().
    if (style == CursorVisualStyle::touch)
        return tr("Touch");
    if (!state.showCursorRing())
        return tr("Cursor Off");
    // The values are listed without a default, which lets a compiler warn when a new style is
    // added but not handled here. Touch has already returned above and is listed only for
    // completeness.
    switch (style) {
    case CursorVisualStyle::ring:
        return tr("Highlight");
    case CursorVisualStyle::icon:
        return tr("Icon");
    case CursorVisualStyle::pointer:
    case CursorVisualStyle::largePointer:
    case CursorVisualStyle::touch:
        break;
    }
    return tr("Pointer");
}

QString symbol(const EditorState &state)
{
    // The inactive case comes first, so the slashed arrow appears whatever style is stored, as
    // long as that style isn't touch.
    if (!isActive(state))
        return QStringLiteral("cursorarrow.slash");
    switch (state.cursorVisualStyle()) {
    case CursorVisualStyle::ring:
        return QStringLiteral("cursorarrow.click.2");
    case CursorVisualStyle::touch:
        return QStringLiteral("hand.tap");
    case CursorVisualStyle::icon:
        return QStringLiteral("sparkle");
    case CursorVisualStyle::pointer:
    case CursorVisualStyle::largePointer:
        break;
    }
    return QStringLiteral("cursorarrow");
}

QString formatClickTime(double seconds)
{
    // NaN and infinities become 0, and so do negative times. Without this the conversion to an
    // integer below could be undefined.
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The cap of 1e15 keeps the value within the range of long long. Minutes aren't split into
    // hours: 3725 s gives 3725 / 60 = 62 and 3725 % 60 = 5, so "62:05".
    const long long s = static_cast<long long>(std::floor(std::min(t, 1e15)));
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

void fill(QMenu &menu, EditorState &state)
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // filling doesn't pile up rows or handlers.
    menu.clear();
    const CursorVisualStyle style = state.cursorVisualStyle();
    const bool touch = style == CursorVisualStyle::touch;

    // Cursor
    menu.addSection(tr("Cursor"));
    if (touch) {
        addNote(menu, tr("Touch mode hides the pointer"), QStringLiteral("hand.tap"));
    } else {
        const bool visible = state.showCursorRing();
        // The handler sets the opposite of the visibility seen at fill time, so the click does
        // what the row showed, whatever the flag has become since.
        QAction *toggle = addLookRow(menu, state, tr("Visible"), visible ? kChecked : QStringLiteral("circle"),
            [visible](EditorState &s) { s.setShowCursorRing(!visible); });
        toggle->setCheckable(true);
        toggle->setChecked(visible);
    }

    // Style
    menu.addSection(tr("Style"));
    const QList<CursorVisualStyle> offered = state.offeredCursorStyles();
    for (const StyleRow &row : kStyleRows) {
        // Styles that the state doesn't offer for this take are left out, not greyed out.
        if (!offered.contains(row.style))
            continue;
        const CursorVisualStyle chosen = row.style;
        addLookRow(menu, state, tr(row.rowTitle), style == chosen ? kChecked : QString::fromLatin1(row.rowSymbol),
            [chosen](EditorState &s) { s.applyCursorVisualStyle(chosen); });
    }

    // Colour
    menu.addSection(state.cursorStyleSupportsColor() ? tr("Highlight color") : tr("Color — switches to Highlight"));
    const model::CursorRingStyle ring = state.cursorRingStyle();
    for (const ColorRow &row : kColorRows) {
        const model::CursorRingStyle preset = row.preset();
        QAction *action = addLookRow(menu, state, tr(row.title),
            ring == preset ? kChecked : QStringLiteral("circle.fill"), [preset](EditorState &s) {
                // The colour is set first, then the style changes to the highlight ring if the
                // current one can't show a colour. addLookRow has already pushed the undo step, so
                // both changes are undone together.
                s.setCursorRingStyle(preset);
                if (!s.cursorStyleSupportsColor())
                    s.applyCursorVisualStyle(CursorVisualStyle::ring);
            });
        // The dot in the preset's own colour (white shows as the tertiary text).
        const QColor swatch
            = preset.color == QColor(Qt::white) ? app::KovaTheme::color(Color::textTertiary) : preset.color;
        // Replaces the icon made by addRow. The "symbol" property already holds either the dot or
        // the check mark, so the check mark of the current colour is tinted as well.
        action->setIcon(app::SymbolImage::icon(action->property("symbol").toString(), QSize(16, 16), swatch));
    }

    // Click effect
    menu.addSection(tr("Click Effect"));
    const CursorClickAnimationStyle effect = state.cursorClickAnimationStyle();
    for (const EffectRow &row : kEffectRows) {
        const CursorClickAnimationStyle chosen = row.effect;
        addLookRow(menu, state, tr(row.title), effect == chosen ? kChecked : QString::fromLatin1(row.symbol),
            [chosen](EditorState &s) { s.setCursorClickAnimationStyle(chosen); });
    }

    // Per-click emphasis: the click nearest the playhead as the menu opens.
    menu.addSection(tr("Per-click emphasis"));
    // The 0.5 s reach is repeated in the text of the note below; change both together.
    const std::optional<model::ClickAnnotation> nearest = state.annotationNear(state.currentTime(), 0.5);
    if (!nearest) {
        addNote(menu, tr("No click within 0.5s of playhead"), QStringLiteral("circle.dashed"));
    } else {
        const QString time = formatClickTime(nearest->time);
        const bool bounced = nearest->animationStyle == CursorClickAnimationStyle::bounce;
        QPointer<EditorState> take = &state;
        // The handlers keep the id rather than the annotation, so they address the click by
        // identity and don't depend on this local copy.
        const QUuid id = nearest->id;
        QAction *bounce = addRow(menu, bounced ? kChecked : QStringLiteral("circle.fill"),
            bounced ? tr("Bounced (click at %1)").arg(time) : tr("Bounce nearest click (%1)").arg(time));
        QObject::connect(bounce, &QAction::triggered, &menu, [take, id] {
            if (take)
                take->setAnnotationAnimationStyle(id, CursorClickAnimationStyle::bounce);
        });
        // Reset appears only when the click has a style of its own, and nullopt removes that
        // style. A bounced click therefore shows both the checked "Bounced" row and this one.
        if (nearest->animationStyle) {
            QAction *reset = addRow(
                menu, QStringLiteral("arrow.uturn.backward"), tr("Reset click to project defaults"), Color::red);
            QObject::connect(reset, &QAction::triggered, &menu, [take, id] {
                if (take)
                    take->setAnnotationAnimationStyle(id, std::nullopt);
            });
        }
    }

    // Icon
    if (style == CursorVisualStyle::icon) {
        menu.addSection(tr("Icon"));
        const QString current = state.cursorIconSymbol();
        for (const IconRow &row : kIconRows) {
            const QString value = QString::fromLatin1(row.value);
            addLookRow(menu, state, tr(row.title), current == value ? kChecked : QString::fromLatin1(row.symbol),
                [value](EditorState &s) { s.setCursorIconSymbol(value); });
        }
    }
}

} // namespace ombrix::editor::CursorMenu
