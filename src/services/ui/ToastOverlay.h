#pragma once

#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ombrix::app {

class ToastView;

// Lays the centre's toasts as cards in the top-right corner of its parent, oldest
// at the top, growing downwards. Covers the whole parent; it takes part in hit
// testing only where a card is, and not at all while there are no toasts.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ToastOverlay(ToastCenter &center, QWidget *parent);

    static constexpr int kEdgeInset = 18;
    static constexpr int kSpacing = 8;

    // The visible card rectangles in overlay coordinates, in list order.
    QList<QRect> cardRects() const;
    ToastView *viewFor(const QUuid &id) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void relayout(bool animate);
    void updateHitArea();

    ToastCenter &m_center;
    QList<QUuid> m_order;
    QHash<QUuid, QPointer<ToastView>> m_views;
};

// One card: level symbol, title, optional wrapping detail, action buttons and a close
// button. At most kMaxWidth wide; the widget includes a margin for its shadow.
class ToastView : public QWidget {
    Q_OBJECT
public:
    ToastView(ToastCenter &center, const ToastCenter::Toast &toast, QWidget *parent);

    static constexpr int kMaxWidth = 360;
    static constexpr int kShadowMargin = 20;

    const ToastCenter::Toast &toast() const { return m_toast; }
    // Shows a new detail line (none hides it).
    void setDetail(const std::optional<QString> &detail);
    // The card's size without the shadow margin.
    QSize cardSize() const;
    QRect cardRect() const; // in this widget's coordinates

    static QString symbolName(ToastCenter::Level level);
    static KovaTheme::Color tint(ToastCenter::Level level);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();
    ToastCenter &m_center;
    ToastCenter::Toast m_toast;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QVBoxLayout *m_texts = nullptr;
    QToolButton *m_close = nullptr;
    QList<QPushButton *> m_actionButtons;
};

} // namespace ombrix::app
