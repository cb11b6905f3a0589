#pragma once

#include "server/config/ServerConfig.h"
#include "server/http/BlockingPool.h"
#include "server/http/OutgoingClient.h"
#include "server/store/Database.h"

#include <QByteArray>
#include <QString>

#include <stop_token>

namespace ombrix::server {

// What every part of the service shares, handed to each part's route registration
// (registerAuthRoutes(Router &, ServiceContext &), …): the configuration, the pool for
// blocking work, the service's secret key and the stop token of a shutdown. The parts
// that own a shared resource (the database, the signing keys) add it here as a member.
// Lives from before the routes are registered until the server has stopped.
struct ServiceContext {
    const config::ServerConfig &config;
    http::BlockingPool &blocking;
    // 32 bytes from the secret key file: the root of the service's signing and
    // encryption keys. Never logged.
    QByteArray secretKey;
    // The origin links and pages name ("http://127.0.0.1:17493"), known once bound.
    QString webOrigin;
    // Requested when the service begins to stop; long work should give up.
    std::stop_token stopToken;
    // The service's database, migrated before the routes are registered. Every thread
    // of the blocking pool gets a connection of its own.
    store::Database *database = nullptr;
    // The calls the service makes to outside services (X, a script-writing model, a
    // speech provider), with the certificate authorities the configuration adds.
    http::OutgoingClient *outside = nullptr;
};

} // namespace ombrix::server
