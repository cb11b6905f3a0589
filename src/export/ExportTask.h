#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ombrix::exporting {

// One piece of background work of an export controller — a file export, a share, a
// share update or a social post — as the tasks tray and the editor show it. The
// controller is the only writer; rows are never stored on disk.
struct ExportTask {
    // What the work is, with the one text its entry point chose.
    struct Kind {
        enum class Case { exportFile, share, shareUpdate, post };
        Case kind = Case::exportFile;
        // The preset's display name, the share permission, the optional permission of
        // a share update, or the platform's display name.
        std::optional<QString> value;

        static Kind exportFile(const QString &label) { return { Case::exportFile, label }; }
        static Kind share(const QString &permission) { return { Case::share, permission }; }
        static Kind shareUpdate(const std::optional<QString> &permission) { return { Case::shareUpdate, permission }; }
        static Kind post(const QString &platform) { return { Case::post, platform }; }

        friend bool operator==(const Kind &, const Kind &) = default;
    };

    // The result of finished work: the exported file or the share link.
    struct SuccessOutcome {
        enum class Case { file, shared };
        Case kind = Case::file;
        QUrl url;

        static SuccessOutcome file(const QUrl &url) { return { Case::file, url }; }
        static SuccessOutcome shared(const QUrl &url) { return { Case::shared, url }; }

        friend bool operator==(const SuccessOutcome &, const SuccessOutcome &) = default;
    };

    struct Stage {
        enum class Case { queued, running, succeeded, failed, cancelled };
        Case kind = Case::queued;
        // running: the latest progress line (may be absent); failed: the failure text.
        std::optional<QString> message;
        // succeeded only.
        std::optional<SuccessOutcome> output;

        static Stage queued() { return { Case::queued, std::nullopt, std::nullopt }; }
        static Stage running(const std::optional<QString> &message = std::nullopt)
        {
            return { Case::running, message, std::nullopt };
        }
        static Stage succeeded(const SuccessOutcome &output) { return { Case::succeeded, std::nullopt, output }; }
        static Stage failed(const QString &message) { return { Case::failed, message, std::nullopt }; }
        static Stage cancelled() { return { Case::cancelled, std::nullopt, std::nullopt }; }

        bool isFinished() const { return kind == Case::succeeded || kind == Case::failed || kind == Case::cancelled; }

        friend bool operator==(const Stage &, const Stage &) = default;
    };

    QUuid id;
    QDateTime createdAt;
    QString title;
    QString subtitle;
    Kind kind;
    Stage stage;
    double progress = 0;

    // "Queued", the running message (nothing without one), "Done", the failure
    // message, or "Cancelled".
    std::optional<QString> statusText() const;

    friend bool operator==(const ExportTask &, const ExportTask &) = default;
};

} // namespace ombrix::exporting

Q_DECLARE_METATYPE(ombrix::exporting::ExportTask)
