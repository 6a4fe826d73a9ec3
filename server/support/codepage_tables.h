// The converter's own single-byte tables: 256 UTF-16 values indexed by the byte.
#pragma once

namespace telvane
{

extern const char16_t kCp1252Table[256];
extern const char16_t kMacRomanTable[256]; // this system's code page 2, euro at DB, ohm sign at BD
extern const char16_t kCp437Table[256];
extern const char16_t kCp850Table[256];
extern const char16_t kCp1253Table[256];
extern const char16_t kCp1254Table[256];
extern const char16_t kCp1255Table[256];
extern const char16_t kCp1256Table[256];

} // namespace telvane
