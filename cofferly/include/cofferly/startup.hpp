#pragma once
// Loading the library: runs once per process, before any operation of the
// library does its work, and never at load time, so that a host can set its
// logging up first.
//
// Two ways in, both through ensure_started():
// - every public function calls it on its first line;
// - every public type holds a LibraryStarted member, so any of its
//   constructors starts the library (and member functions, which need an
//   object, are covered by it).
// The start-up test walks the public headers and fails on an entry point
// that it cannot see start the library.

#include "cofferly/export.hpp"

namespace cofferly {

COFFERLY_API void ensure_started();

// The member that makes a public type start the library when it is built.
struct LibraryStarted {
  LibraryStarted() { ensure_started(); }
  bool operator==(const LibraryStarted&) const = default;
};

}  // namespace cofferly
