/*
 * Renders the indented key file and works out, by string rules alone, where master_key.txt goes
 * beside it. Both path functions split on '/' through meaningful_segments, so "a//b/./k.json" and
 * "a/b/k.json" give the same answer, and no file system call is made.
 */
#include "keyfile.hpp"

#include <vector>

#include "json_text.hpp"
#include "key_material.hpp"

namespace cofferly::keyfile {

namespace {

// The segments that name something: no empty ones (repeated or trailing
// separators) and no ".".
std::vector<std::string_view> meaningful_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    // Example: "./a//b/" yields {"a", "b"}. The leading ".", the empty segment between the slashes
    // and the trailing empty segment are dropped.
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::string render(const keymanager::KeyInfo& keyinfo, std::string_view created_at) {
  return json_text::indented(key_material::keyfile_object(keyinfo, created_at));
}

std::string master_key_path_beside(std::string_view keyfile_path) {
  std::vector<std::string_view> directory = meaningful_segments(keyfile_path);
  // The last segment is taken to be the file name, so "k.json" alone leaves no directory and the
  // result is "master_key.txt".
  if (!directory.empty()) directory.pop_back();
  // Only a leading '/' survives from the input, since empty segments are gone: "/x/k.json" becomes
  // "/x/master_key.txt".
  std::string path = keyfile_path.starts_with('/') ? "/" : "";
  for (std::string_view segment : directory) {
    path.append(segment);
    path.push_back('/');
  }
  path.append(kMasterKeyFileName);
  return path;
}

bool is_master_key_file_name(std::string_view keyfile_path) {
  const std::vector<std::string_view> segments = meaningful_segments(keyfile_path);
  return !segments.empty() && segments.back() == kMasterKeyFileName;
}

}  // namespace cofferly::keyfile
