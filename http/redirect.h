// What a redirect reply turns the request into, the same on every transport.
#pragma once

#include "base/error.h"
#include "http/client.h"

namespace tamrel::http {

// Whether status asks for the request to be repeated at the reply's Location.
bool IsRedirectStatus(int status);

// The request that follows previous after a redirect reply with status to
// location: 301, 302 and 303 turn it into a GET without a body (a HEAD stays
// a HEAD), 307 and 308 keep method and body. Credentials and cookies are not
// sent on to another host.
base::Result<Request> FollowingRequest(const Request& previous, int status, std::string_view location);

}  // namespace tamrel::http
