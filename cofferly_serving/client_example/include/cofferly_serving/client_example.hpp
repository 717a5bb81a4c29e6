#pragma once
// The example console client of the key management service. It walks a
// running service through key-file generation, encryption and decryption over
// plain HTTP and keeps the files it receives under tmp/ of its working
// directory. It knows the service only by its HTTP interface.

#include <string_view>

namespace cofferly_serving::client_example {

// Where the service listens: plain HTTP on this machine. Every request goes
// to BASE_URL followed directly by the path ("/health", ...).
inline constexpr std::string_view BASE_URL = "http://127.0.0.1:9008";

// Key file and master key from the service, then encryption and decryption of
// tmp/model.pt with the sample password and that key-file text; saves
// tmp/model.enc and tmp/decrypted_model.pt.
void workflow_with_password_and_keyfile();

// The same walk sending the master key's hex text directly; saves
// tmp/model_direct.enc and tmp/decrypted_model_direct.pt.
void workflow_with_master_key();

// Shows the menu, reads one answer from standard input and runs the chosen
// workflow, or both.
//
// A workflow prints a service that cannot be reached or answers with an
// error status, and returns. Everything else that goes wrong (end of input,
// no directory tmp, a connection lost after the service check, an unreadable
// key-file reply) is thrown as std::runtime_error whose message reads
// "<what failed>: <why>".
void main();

}  // namespace cofferly_serving::client_example
