#pragma once
// The library is built with hidden visibility: only names marked
// COFFERLY_API are exported from libcofferly.

#define COFFERLY_API __attribute__((visibility("default")))
