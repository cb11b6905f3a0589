#pragma once

#include <QDialog>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace ombrix::agent {
class KovaDeepLink;
}
namespace ombrix::account {
class ConnectionsStore;
}

namespace ombrix::account::ui {

class ServiceRow;

// The "Connections" sheet: the outside services a user can link (X works; Slack and
// Notion are listed as coming soon), whether each is linked, and the buttons that
// connect X or remove a link. It keeps no state of its own: everything comes from the
// ConnectionsStore. Each time it is shown it reloads the store; while it is shown it
// takes every authorisation callback out of the router (one already pending when it
// opens included) and hands it to the store. A window-modal dialog of fixed size
// 460 x 420 in the theme's colours, light or dark; usernames and errors are plain text.
class ConnectionsView final : public QDialog {
    Q_OBJECT
public:
    struct Service {
        QString provider;
        QString title;
        QString detail;
        QString symbol;
        bool available;
    };
    static const QList<Service> &services();

    explicit ConnectionsView(ConnectionsStore &store, QWidget *parent = nullptr);
    ConnectionsView(ConnectionsStore &store, agent::KovaDeepLink &deepLink, QWidget *parent = nullptr);
    ~ConnectionsView() override;

    ServiceRow *row(const QString &provider) const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void applyTheme();
    void takePendingCallback();

    ConnectionsStore &m_store;
    agent::KovaDeepLink &m_deepLink;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_error = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<ServiceRow *> m_rows;
};

// One service of the sheet: icon tile, title, subtitle and one trailing control (a
// spinner while its flow is pending, Disconnect when linked, Connect otherwise).
class ServiceRow final : public QWidget {
    Q_OBJECT
public:
    enum class Control { spinner, disconnect, connect };
    ServiceRow(ConnectionsView::Service service, QWidget *parent);

    const ConnectionsView::Service &service() const { return m_service; }
    // `username`: none when not linked; an empty text when linked without a handle.
    void present(const std::optional<QString> &username, bool linked, bool pending);
    Control control() const { return m_control; }
    QString subtitle() const { return m_subtitleText; }
    void applyTheme();

Q_SIGNALS:
    void connectClicked();
    void disconnectClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutSubtitle();

    ConnectionsView::Service m_service;
    Control m_control = Control::connect;
    bool m_linked = false;
    bool m_pending = false;
    std::optional<QString> m_username;
    QString m_subtitleText;
    QWidget *m_tile = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QWidget *m_spinner = nullptr;
    QPushButton *m_disconnect = nullptr;
    QPushButton *m_connect = nullptr;
};

} // namespace ombrix::account::ui
