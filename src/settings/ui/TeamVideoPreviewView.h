#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <stop_token>

namespace ombrix::settings::ui {

// The still at the head of a team library card: the video's frame at 0.4 s filling the
// box (the overflow cut off), else a play symbol over "Loading preview" while it
// decodes, or "Preview unavailable" without an address or once the decode failed. The
// decode starts the first time the view is shown for an address, runs on the preview
// pool, and is tried once per address: a failure is not retried until the address
// changes. A new address clears the picture at once and stops the decode of the old
// one, whose late result is dropped.
class TeamVideoPreviewView final : public QWidget {
    Q_OBJECT
public:
    explicit TeamVideoPreviewView(std::optional<QString> address, QWidget *parent = nullptr);
    ~TeamVideoPreviewView() override;

    void setAddress(std::optional<QString> address);
    const std::optional<QString> &address() const { return m_address; }
    const QImage &image() const { return m_image; }
    // The caption under the symbol; empty while the picture is shown.
    QString caption() const;
    bool isDecoding() const { return m_decoding; }
    // Decodes begun by this view (for tests: one per address).
    int decodesStarted() const { return m_decodesStarted; }
    // A 16:9 box with rounded corners.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return QSize(240, 135); }

Q_SIGNALS:
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void stopDecode();
    // The caption as the accessible description (empty once the picture is there).
    void announce();

    std::optional<QString> m_address;
    QImage m_image;
    bool m_didAttemptLoad = false;
    bool m_failed = false;
    bool m_decoding = false;
    int m_decodesStarted = 0;
    quint64 m_generation = 0;
    std::stop_source m_stop;
};

} // namespace ombrix::settings::ui
