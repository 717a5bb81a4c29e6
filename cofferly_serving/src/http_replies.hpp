#pragma once
// The service's own replies as Beast messages: JSON bodies, the {"detail"}
// shape of every refusal and failure, and the reason phrases.

#include <boost/beast/http.hpp>

#include <string_view>

#include "cofferly_serving/models.hpp"

namespace cofferly_serving::main {

using JsonReply = boost::beast::http::response<boost::beast::http::string_body>;

// A JSON body in the system's compact form.
JsonReply json_reply(int status, const Json& body);

// {"detail": detail}
JsonReply detail_reply(int status, Json detail);

// The standard reason phrase of an error status ("Not Found", ...).
std::string_view reason_phrase(int status);

}  // namespace cofferly_serving::main
