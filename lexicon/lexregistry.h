// Lexicon registration in the registry store.
//
// Layout, under HKEY_CURRENT_USER and mirrored under HKEY_USERS\.DEFAULT:
//   Software\Kerrova\Lex\<language key>\<version key>   value "Filename" (REG_SZ): the file's path
// The language key is "0x%02x%02x" of (Language, TLanguage), or "0x%02x" of Language alone for a
// lexicon of one language (TLanguage 255, or absent). The version key is "%d.%d" of the
// Version field (major << 16 | minor). A "Filename" directly in a language key counts as
// version 0.
#pragma once
#include <string>

namespace lex
{

// Register results.
constexpr int kRegistered = 0;
constexpr int kRegisterNotALexicon = -1;
constexpr int kRegisterNewerExists = -2;
constexpr int kRegisterRemoveOlderFailed = -3;
constexpr int kRegisterWriteFailed = -4;

int RegisterLexicon(const char* path, bool replaceOlder);
// 1 when a registration of the file was removed (under either root), else 0.
int UnregisterLexicon(const char* path);

// The registered file of a pair: target 0 or 255 asks for a lexicon of the source language
// alone; version -1.0 asks for the newest. Cached per (pair, version); the cache is guarded and
// cleared by every registration change.
bool ResolveLexiconPath(int source, int target, float version, std::string& path);
// Drops the cached path: another process may have changed the registrations behind it.
void ForgetResolvedPath();

} // namespace lex
