#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ombrix::api {

// Brings the share settings of earlier versions forward, on the standard user defaults;
// run at every start before any window opens. Only while "kovaShareBackendMode" holds
// no value: an own Supabase project in "kovaSupabaseURL" (not the built-in one) becomes
// the customSupabase mode with its bucket, table, share host and pattern copied to the
// custom keys, anything else the hosted mode. Every start then fills the earlier keys
// that are absent or empty with the hosted values, puts back the configured API base
// URL where a local development one (http on port 8000 of the loopback host) was
// stored, and the configured share host where "kovaShareHost" names a retired share
// host (Info.plist "OmbrixRetiredShareHosts", comma-separated, none by default). It
// never touches the keyring and never removes a key.
void migrateLegacyShareSettings();

// The web origin of share and team-library links: the share host of the backend in
// force, else the earlier "kovaShareHost", else the Info.plist share host; trimmed and
// without "/" at its ends. Reads no secret, so it never waits on the keyring.
QString resolvedShareHost();

// The page of a team-library item: resolvedShareHost() + "/team-library/" + the trimmed
// id; nothing for a blank id or when that is no URL.
std::optional<QUrl> teamLibraryURL(const QString &itemID);

} // namespace ombrix::api
