#pragma once
// Loading the library: runs once per process, before any operation of the
// library does its work. Every public operation calls it first.

namespace cofferly {

void ensure_started();

}  // namespace cofferly
