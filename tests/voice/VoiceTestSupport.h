#pragma once

#include "account/KeychainStore.h"
#include "foundation/Async.h"
#include "foundation/Error.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"

#include "HostedAPIPeer.h"
#include "TempHome.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace ombrix::test {

// A temporary home, the speech services' base URLs pointing at a local peer (the
// ElevenLabs and OpenAI ones under "/v1") and the keyring fake.
struct SpeechFixture {
    TempHome home;
    HostedAPIPeer peer;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") },
        { QStringLiteral("OmbrixElevenLabsAPIBaseURL"), peer.url(QStringLiteral("/v1")).toString() },
        { QStringLiteral("OmbrixCartesiaAPIBaseURL"), peer.baseURL().toString() },
        { QStringLiteral("OmbrixOpenAIAPIBaseURL"), peer.url(QStringLiteral("/v1")).toString() },
    } };
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed { keyring };

    void storeKey(const char *account, const QString &value)
    {
        ombrix::waitFor(account::keychainSave(value, QString::fromLatin1(account)));
    }
    std::optional<QString> storedKey(const char *account)
    {
        return ombrix::waitFor(account::keychainRead(QString::fromLatin1(account)));
    }
};

// The error `task` ends with, as E; fails the test when it ends otherwise.
template <typename E, typename T> E failureOf(QCoro::Task<T> task)
{
    try {
        ombrix::waitFor(std::move(task));
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "ended with another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the call succeeded";
    throw std::logic_error("no error");
}

// An MP3 of a 440 Hz tone, `seconds` long, made by the ffmpeg tool into a file (so
// that it carries the encoder's header with its delay and padding); empty when that
// cannot run.
inline QByteArray toneMP3(double seconds)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir dir;
    if (ffmpeg.isEmpty() || !dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("tone.mp3"));
    QProcess process;
    process.start(ffmpeg,
        { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"), path });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace ombrix::test
