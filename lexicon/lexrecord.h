// Lexicon word record: the value stored under every key of a lexicon btree file.
//
// All integers are 32-bit little-endian.
//
// | offset      | size | type  | meaning                                             |
// |-------------|------|-------|-----------------------------------------------------|
// | 0           | 4    | int32 | L: length of the word including its NUL             |
// | 4           | L    | bytes | the word and its NUL (the key's text)               |
// | 4+L         | 4    | int32 | count of fields                                     |
// | 8+L         | ...  |       | count fields, each starting with an int32 type      |
//
// After its type, a field holds:
// | types                 | layout                      |
// |-----------------------|-----------------------------|
// | 1, 10, 11, 12, 15     | int32 value                 |
// | 2-9, 13, 14           | int32 pos, int32 n, n bytes |
// | 0, 16 and above       | int32 n, n bytes            |
//
// Keys: a word's key is the word without its NUL; its inflections live under the stem key
// "S" 0x13 word; "$lexinfo$" holds Version, Language, TLanguage and Domians.
// Scrambled files complement every key and/or value byte except kScrambleKeep.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lex
{

enum FieldType : int32_t {
    kAttrib = 1,
    kDefaultMeaning = 2,
    kMeaning = 3,
    kUse = 4,
    kStem = 5,
    kInflect = 6,
    kPosAttr = 7,
    kMorphInfo = 8,
    kAltForm = 9,
    kVersion = 10,
    kLanguage = 11,
    kTLanguage = 12,
    kInflPara = 13,
    kInheritAttr = 14,
    kAdvPosAttr = 15,
    kDomains = 16,
};

enum PartOfSpeech : int32_t { kPosAny = -1, kNoun = 1, kVerb = 2, kAdjective = 3, kAdverb = 4, kOther = 5 };

// Attribute bits of ATTRIB and INHERIT_ATTR.
constexpr int32_t kAttrNoun = 0x2, kAttrVerb = 0x4, kAttrAdjective = 0x8, kAttrAdverb = 0x10,
                  kAttrOther = 0x20;

constexpr const char* kInfoKey = "$lexinfo$";
constexpr char kStemMark = 0x13;
// Longest word text; the current-word buffer and every caller's word buffer hold 128 bytes.
constexpr size_t kMaxWord = 127;

// One field. `bytes` is the int32 value for the value types, the sub-record's bytes for the pos
// types and the raw bytes for the others; `pos` is meaningful for the pos types only.
struct Field {
    int32_t type = 0;
    int32_t pos = 0;
    std::string bytes;
};

bool IsValueType(int32_t type); // 1, 10, 11, 12, 15
bool IsPosType(int32_t type);   // 2-9, 13, 14

// Parses a record value. Returns false for a value under 4 bytes; otherwise keeps every field
// that lies wholly inside the value and stops at the first that does not.
bool ParseRecord(std::string_view value, std::vector<Field>& fields);
std::string SerializeRecord(std::string_view word, const std::vector<Field>& fields);

std::string StemKey(std::string_view word);
bool IsStemKey(std::string_view key);

// Complements every byte except the four in kScrambleKeep (closed under complement, so the
// routine is its own inverse).
void Scramble(std::string& bytes);
void Scramble(char* bytes, size_t n);

int32_t ReadInt32(const char* p);
void AppendInt32(std::string& out, int32_t v);
std::string Int32Bytes(int32_t v);

} // namespace lex
