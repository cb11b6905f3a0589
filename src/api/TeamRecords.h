#pragma once

#include "api/records/TeamRecords.h"

// The team, invitation and connection records of the hosted API live with the wire
// records the service shares; the client's code names them here.
namespace ombrix::api {

using records::InvitationAcceptance;
using records::InvitationRequest;
using records::KovaConnection;
using records::KovaInvitation;
using records::KovaOAuthStart;
using records::KovaProfile;
using records::KovaTeam;
using records::KovaTeamLibraryItem;
using records::KovaTeamMember;
using records::KovaTeamUsage;
using records::KovaTweetResult;

} // namespace ombrix::api
