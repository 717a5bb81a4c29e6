// The core library's base64 under the service's own names.

#include "cofferly/utilities.hpp"
#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

// Encode bytes to base64 string
std::string base64_encode_bytes(ByteView data) { return cofferly::utilities::b64e(data); }

// Decode base64 string to bytes
Bytes base64_decode_string(std::string_view data) { return cofferly::utilities::b64d(data); }

}  // namespace cofferly_serving::main
