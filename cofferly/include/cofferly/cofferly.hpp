#pragma once
// The public names of the cofferly library, in order.

#include "cofferly/command.hpp"
#include "cofferly/encryption.hpp"
#include "cofferly/errors.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/utilities.hpp"

namespace cofferly {

using utilities::b64e;
using utilities::b64d;
using utilities::utc_now_iso;
using utilities::parse_iso;
using keymanager::KeyInfo;
using keymanager::KeyManager;
using encryption::FileEncryptor;
using command::generate_keyfile;
using command::encrypt_file;
using command::decrypt_file;

}  // namespace cofferly
