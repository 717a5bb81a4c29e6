#pragma once
// The key management service: key-file generation, encryption and decryption
// of the core library offered over HTTP, with an optional default master key
// taken from the environment.
//
//   POST /generate-keyfile  JSON in, JSON out
//   POST /encrypt-file      multipart/form-data in, the package as a download
//   POST /decrypt-file      multipart/form-data in, the plaintext as a download
//   GET  /health            {"status": "ok"}
//
// The program `cofferly-serving` runs load() and then run().

#include "cofferly_serving/app.hpp"       // the HTTP application and the route table
#include "cofferly_serving/handlers.hpp"  // the handlers
#include "cofferly_serving/models.hpp"    // request and reply models
#include "cofferly_serving/startup.hpp"   // load() and run()
