#pragma once

#include "capture/RecordingSource.h"

#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace ombrix::capture {
class SourceThumbnailLoader;
class SourceThumbnailView;
} // namespace ombrix::capture

namespace ombrix::recording {

// One source card: the thumbnail with its kind badge (and a check mark when selected),
// then the source's icon, title and subtitle. A click selects it.
class SourceCard : public QWidget {
    Q_OBJECT
public:
    SourceCard(RecordingSource source, capture::SourceThumbnailLoader &thumbnails, QWidget *parent);

    const RecordingSource &source() const { return m_source; }
    QString sourceID() const { return m_id; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setIcon(const QImage &icon);
    bool hasIcon() const { return !m_icon.isNull(); }
    capture::SourceThumbnailView *thumbnail() const { return m_thumbnail; }

    // Height of a card `width` wide.
    static int heightForCardWidth(int width);
    // "SCREEN", "WINDOW" or "APP".
    static QString badgeText(const RecordingSource &source);
    // The tile's symbol when no icon is known: "display", "macwindow" or "app.badge".
    static QString fallbackSymbol(const RecordingSource &source);

Q_SIGNALS:
    void clicked(const QString &sourceID);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect previewRect() const;

    RecordingSource m_source;
    QString m_id;
    bool m_selected = false;
    QImage m_icon;
    capture::SourceThumbnailView *m_thumbnail = nullptr;
    QWidget *m_overlay = nullptr;
};

// The vertically scrolling grid of source cards, three to a row. Cards are built only
// when their row comes into view and kept while the list stays the same.
class SourceGridView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kColumns = 3;
    static constexpr int kSpacing = 10;
    static constexpr int kSideInset = 22;
    static constexpr int kBottomInset = 16;
    static constexpr qreal kThumbnailMaxWidth = 360;

    SourceGridView(capture::SourceThumbnailLoader &thumbnails, QWidget *parent = nullptr);

    // Replaces the cards; `emptyMessage` shows instead when the list is empty (none: blank).
    void setSources(const QList<RecordingSource> &sources, const std::optional<QString> &emptyMessage);
    void setSelectedID(const std::optional<QString> &id);
    void setIcons(const QHash<QString, QImage> &icons);

    const QList<RecordingSource> &sources() const { return m_sources; }
    const std::optional<QString> &emptyMessage() const { return m_emptyMessage; }
    // The cards built so far (those that came into view).
    QList<SourceCard *> builtCards() const;
    // Takes the pictures of the cards that have shown one again.
    void reloadThumbnails();
    SourceCard *cardFor(const QString &sourceID) const;
    // Builds the cards of the rows in view now (also done on scroll and resize).
    void layoutCards();

Q_SIGNALS:
    void sourceClicked(const QString &sourceID);

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    int cardWidth() const;
    void clearCards();

    capture::SourceThumbnailLoader &m_thumbnails;
    QWidget *m_canvas = nullptr;
    QList<RecordingSource> m_sources;
    std::optional<QString> m_emptyMessage;
    std::optional<QString> m_selectedID;
    QHash<QString, QImage> m_icons;
    QHash<QString, SourceCard *> m_cards;
};

// The search row of the window and application kinds: a magnifier, the field and a
// clear button shown while the raw text is not empty, on a glass surface.
class SourceSearchField : public QWidget {
    Q_OBJECT
public:
    explicit SourceSearchField(QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *clearButton() const { return m_clear; }
    void setPlaceholder(const QString &text) { m_edit->setPlaceholderText(text); }
    void setText(const QString &text);
    void applyColors();

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLineEdit *m_edit = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_magnifier = nullptr;
};

} // namespace ombrix::recording
