#pragma once

#include <QUrl>

namespace ombrix::settings::ui {

class SettingsSession;

// Opens a web page of the team in the browser, handing the signed-in session over in
// its fragment when the page is the hosted service's own (https, or http to a loopback
// host, on the bundle's share host); any other page opens as it is. Runs on by itself.
void openWebPageSignedIn(SettingsSession &session, const QUrl &url);

} // namespace ombrix::settings::ui
