#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace ombrix::test {

using BundleStrings = QList<std::pair<QString, QString>>;

// The build's own Info.plist (share/ombrix/ beside bin/ and tests/), as text.
QString builtBundlePath();
QString builtBundleText();
// `text` with the string of each key replaced; none when a key is not in it.
std::optional<QString> withBundleStrings(QString text, const BundleStrings &values);
// Writes the build's bundle with `values` to `path`. False (with `error`) when a key is
// missing or the file cannot be written.
bool writeBundle(const QString &path, const BundleStrings &values, QString *error = nullptr);

// Every test executable's main calls this before any test runs: unless OMBRIX_INFO_PLIST
// is set already, it names a copy of the build's bundle whose service addresses are
// placeholders that reach nothing, for this process and the programs it starts. So no
// test talks to, or makes the app start, a service on this machine's fixed port; a test
// that wants a service starts its own (OmbrixServerProcess) or writes its own bundle.
void keepTestsOffTheLocalService();

} // namespace ombrix::test
