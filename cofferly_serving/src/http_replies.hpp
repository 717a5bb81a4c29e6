#pragma once
// How the service's replies go onto the wire.

#include <httplib.h>

#include <string_view>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

// A JSON body in the system's compact form.
void send_json(httplib::Response& response, int status, const Json& body);

// {"detail": detail}
void send_detail(httplib::Response& response, int status, Json detail);

// Status 200, the reply's headers, and its body sent in pieces from memory.
void send_streamed(httplib::Response& response, StreamedReply reply);

// The standard reason phrase of an error status ("Not Found", ...).
std::string_view reason_phrase(int status);

}  // namespace cofferly_serving::main
