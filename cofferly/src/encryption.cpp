/*
 * Encrypts a whole input into a JSON package with AES-GCM and decrypts such packages back into
 * bytes. To encrypt, the input is read into a SealBuffer from a stream or a file and encrypted in
 * place under a fresh random nonce. The nonce, the tag and the base64 ciphertext then go into a
 * package object, which can also be written to a file. To decrypt, the nonce, tag and ciphertext
 * members are base64-decoded and the data is decrypted in place. Every public FileEncryptor method
 * calls ensure_started first; decrypt_file_with_keyfile also chooses the master key and tries the
 * streaming path before loading the whole package.
 */
#include "cofferly/encryption.hpp"

#include <stdexcept>
#include <string>

#include "cofferly/errors.hpp"
#include "aes_gcm.hpp"
#include "buffer_allocator.hpp"
#include "file_io.hpp"
#include "json_text.hpp"
#include "key_material.hpp"
#include "cofferly/keymanager.hpp"
#include "cipher_key.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"
#include "package_decryption.hpp"
#include "package_object.hpp"
#include "package_stream.hpp"
#include "random_bytes.hpp"
#include "seal_buffer.hpp"

namespace cofferly::encryption {

namespace {

using key_material::is_given;

// The rest of a stream, from its position to its end; the stream is left at
// its end, still usable.
detail::SealBuffer read_rest_of_stream(std::istream& input) {
  // A stream that cannot seek, such as a pipe, reports -1 here, so its size stays unknown and its
  // data is gathered in 1 MiB pieces instead.
  std::istream::pos_type start = input.tellg();
  std::optional<std::size_t> announced;
  if (start != std::istream::pos_type(-1) && input.seekg(0, std::ios::end)) {
    announced = static_cast<std::size_t>(input.tellg() - start);
    input.seekg(start);
  }
  // The seeks may have set failbit, which would make every read below do nothing, so it is cleared
  // while eofbit is kept.
  input.clear(input.rdstate() & ~std::ios::failbit);
  auto read_into = [&](std::uint8_t* out, std::size_t size) {
    input.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    if (input.bad()) throw std::runtime_error("cannot read the input stream");
    return static_cast<std::size_t>(input.gcount());
  };
  // A stream that tells its size is read straight into place; any other is
  // gathered first.
  Buffer gathered;
  if (!announced) {
    constexpr std::size_t kPiece = 1 << 20;
    // Each round grows the buffer by one piece and then shrinks it to what was read. A short read
    // sets failbit and ends the loop; a 2.5 MiB input takes three rounds, the last reading 0.5
    // MiB.
    while (input) {
      std::size_t filled = gathered.size();
      gathered.resize(filled + kPiece);
      gathered.resize(filled + read_into(gathered.data() + filled, kPiece));
    }
  }
  detail::SealBuffer buffer(announced.value_or(gathered.size()));
  if (announced) {
    // A stream that yields fewer bytes than it announced shrinks the plaintext to the count read;
    // a byte still waiting after that means the stream grew.
    buffer.shrink_plaintext(read_into(buffer.plaintext().data(), *announced));
    if (input.peek() != std::istream::traits_type::eof()) {
      throw std::runtime_error("the input stream grew while it was read");
    }
  } else {
    std::copy(gathered.begin(), gathered.end(), buffer.plaintext().begin());
  }
  // The short read at the end set failbit along with eofbit; clearing only failbit leaves the
  // stream usable at its end.
  input.clear(input.rdstate() & ~std::ios::failbit);
  return buffer;
}

detail::SealBuffer read_file(const std::filesystem::path& path) {
  file_io::InputFile input(path);
  // Anything but a regular file (a pipe or a device) has no size to trust, so it goes through
  // read_bytes, which grows its buffer as it reads.
  std::optional<std::uint64_t> size = input.regular_file_size();
  if (!size) {
    Bytes bytes = file_io::read_bytes(path);
    detail::SealBuffer buffer(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.plaintext().begin());
    return buffer;
  }
  detail::SealBuffer buffer(static_cast<std::size_t>(*size));
  buffer.shrink_plaintext(input.read_full(buffer.plaintext().data(), buffer.plaintext().size()));
  std::uint8_t probe;
  // A one-byte probe after the buffer is full tells a file that grew apart from one that ended
  // exactly.
  if (input.read_full(&probe, 1) != 0) {
    throw std::runtime_error("cannot read \"" + path.string() + "\": the file grew while it was read");
  }
  return buffer;
}

void write_package_file(const std::string& path, const Json& package) {
  file_io::FileReplacement file(path);
  json_text::write_compact(package, [&](std::string_view piece) { file.write(piece); });
  file.commit();
}

Json seal(detail::SealBuffer buffer, const std::optional<std::string>& output_path, ByteView master_key) {
  // A fresh nonce for each seal, since GCM must never see the same nonce twice under one key.
  Bytes nonce = detail::random_bytes(kNonceSizeInBytes);
  detail::GcmTag tag = detail::encrypt_in_place(master_key, nonce, buffer.plaintext());
  Json package = detail::package_object(utilities::b64e(nonce), utilities::b64e(tag),
                                        std::move(buffer).take_base64());
  // The package is returned whether or not it was also written to a file.
  if (is_given(output_path)) write_package_file(*output_path, package);
  return package;
}

// Checks run in order: the package is an object, the member exists, the member is a string. The
// returned reference lives only as long as the package.
const std::string& base64_member(const Json& package, const char* name) {
  if (!package.is_object()) detail::fail_not_an_object(name, package.type_name());
  auto member = package.find(name);
  if (member == package.end()) detail::fail_missing_member(name);
  if (!member->is_string()) detail::fail_not_text(name, member->type_name());
  return member->get_ref<const std::string&>();
}

// A base64 error is reported again through fail_bad_base64, with the member's name attached.
Bytes decode_member(const Json& package, const char* name) {
  const std::string& text = base64_member(package, name);
  try {
    return utilities::b64d(text);
  } catch (const FormatError& error) {
    detail::fail_bad_base64(name, error.what());
  }
}

// A hex master key, given as content or as a file, wins. Otherwise key-file text is required and
// parsed before the password is checked, so a malformed key file is reported even when the
// password is missing.
keymanager::CipherKey choose_master_key(const DecryptFileWithKeyfileArgs& args) {
  if (auto key = key_material::master_key_from_hex(key_material::given_text(args.master_key_content),
                                                   key_material::given_text(args.master_key_file))) {
    return keymanager::CipherKey(std::move(*key));
  }
  if (!is_given(args.keyfile_content)) {
    throw KeyMaterialError(
        "no key material: give a master key, a master key file, or key-file text and a password");
  }
  keymanager::KeyInfo keyinfo = key_material::keyinfo_from_keyfile_text(*args.keyfile_content);
  if (!args.password) {
    throw KeyMaterialError("a password is needed to derive the master key from the key file");
  }
  return keymanager::derive_cipher_key(*args.password, keyinfo);
}

}  // namespace

Bytes decrypt_package(const Json& package, const keymanager::CipherKey& master_key) {
  Bytes nonce = decode_member(package, "nonce");
  Bytes tag = decode_member(package, "tag");
  Bytes data = decode_member(package, "ciphertext");
  // The tag is checked against the data, and the data is turned into the plaintext in its own
  // buffer.
  detail::decrypt_in_place(master_key.bytes(), nonce, data, tag);
  return data;
}

Json FileEncryptor::encrypt_file_to_package(std::istream& input,
                                            const std::optional<std::string>& output_path,
                                            ByteView master_key) {
  ensure_started();
  return seal(read_rest_of_stream(input), output_path, master_key);
}

Json FileEncryptor::encrypt_file_to_package(const std::filesystem::path& input_path,
                                            const std::optional<std::string>& output_path,
                                            ByteView master_key) {
  ensure_started();
  return seal(read_file(input_path), output_path, master_key);
}

Bytes FileEncryptor::decrypt_package_to_memory(const Json& package, ByteView master_key) {
  ensure_started();
  // The caller's view is copied into SecretBytes to build the CipherKey.
  return decrypt_package(package, keymanager::CipherKey(SecretBytes(master_key.begin(), master_key.end())));
}

Json FileEncryptor::load_package_from_file(const std::filesystem::path& path) {
  ensure_started();
  std::string text = file_io::read_text(path);
  try {
    return json_text::parse(std::move(text));
  } catch (const FormatError& error) {
    // A parse failure is thrown again as unreadable_package, with the path of the file attached.
    throw detail::unreadable_package(path, error);
  }
}

Plaintext FileEncryptor::decrypt_file_with_keyfile(const DecryptFileWithKeyfileArgs& args) {
  ensure_started();
  const keymanager::CipherKey master_key = choose_master_key(args);
  // A large package is read in pieces, never held beside its plaintext; a
  // small one is read whole.
  std::optional<Bytes> streamed = package_stream::decrypt_to_memory(args.encrypted_path, master_key);
  // An empty result from the streaming path falls back to loading the whole package and decrypting
  // it in memory.
  Bytes plaintext =
      streamed ? std::move(*streamed) : decrypt_package(load_package_from_file(args.encrypted_path), master_key);
  if (!args.return_bytes_io) return plaintext;
  // When return_bytes_io is set, the plaintext is copied into an istringstream instead of being
  // returned as bytes.
  return std::istringstream(std::string(plaintext.begin(), plaintext.end()));
}

}  // namespace cofferly::encryption
