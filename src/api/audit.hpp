#pragma once
// The audit trail: one line for every request that changes something, saying
// who asked for what and how it ended, with no secret in it.
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace corvane::api {

// Whether a request routed to pattern ("POST /api/vlans") is one that changes
// something: every method but GET, HEAD and OPTIONS under /api, so routes
// added later are covered without a list.
bool changesState(std::string_view method, std::string_view pattern);

// The body as one short line: JSON compacted, members whose names look like
// credentials masked, long texts and lists cut; anything that is not JSON
// only by its size, since it may hold anything.
std::string bodyEssentials(std::string_view body);

// "audit: PEER METHOD PATH BODY -> STATUS", and ": MESSAGE" after a failure
// that carries an error body. The query is left out, as it may carry a token.
// A request that bore a right access token says which by its name: "PEER
// NAME"; never the token itself or its digest.
std::string auditLine(const http::Request& r, const http::Response& w, std::string_view tokenName = {});

}  // namespace corvane::api
