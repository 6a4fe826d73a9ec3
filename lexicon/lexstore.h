// CLexicon: one lexicon btree file with one decoded "current word".
//
// States: closed -> open (Open/Create) -> closed (Close, failed Open, destruction). While open,
// the current word is none or one word; every query for another word first writes the current
// word back when it is dirty, then loads the new one. Open field cursors belong to the current
// word and are dropped with it. One instance serves one thread at a time.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lexicon/lexrecord.h"

class Db;
class Dbc;
class DbEnv;

namespace plat
{
class HeldFolder;
}

// A field cursor handed out by kvlx_GetFirstField; valid while its word stays current.
struct LexFieldCursor {
    int32_t pos;
    int32_t type;
    int index; // field index in the current word; -1 before the first
};

namespace lex
{

// The most page cache one open lexicon's environment takes: a whole 100,000-word lexicon (about
// 12 MB of pages) with room to grow. The memory is taken as pages are read, not at once.
constexpr uint32_t kLexiconCacheBytes = 32u << 20;

// Without the byte-1 capacity header, a list buffer is taken to hold this many bytes: the only
// bound we can know for it.
constexpr int kListDefaultCapacity = 1024;
// Most bytes one field contributes to a list.
constexpr size_t kListItemMax = 1024;

// The list output buffer protocol: byte 1 + u16 capacity on entry, items joined by a separator,
// or byte 1 + u16 needed size when they did not fit.
class ListWriter
{
  public:
    ListWriter(char* buffer, char separator);
    void Add(std::string_view item);
    bool Ok() const { return len_ > 0 && !overflow_; }
    bool Overflowed() const { return overflow_; }

  private:
    bool Contains(std::string_view item) const;
    char* buf_;
    char sep_;
    size_t cap_;
    size_t len_ = 0;
    bool overflow_ = false;
    size_t needed_ = 0;
};

// The page-cache environment every open lexicon file gets, sized for a file of `fileBytes`; null
// when it cannot be opened. Exposed so that measurements can give a raw database the same one.
DbEnv* OpenLexiconEnvironment(uint64_t fileBytes);
// The bytes of that page cache.
uint64_t LexiconCacheBytes(uint64_t fileBytes);

class CLexicon
{
  public:
    CLexicon();
    ~CLexicon();
    CLexicon(const CLexicon&) = delete;
    CLexicon& operator=(const CLexicon&) = delete;

    // A writable opening edits a copy of the file, made in a private folder beside it, and puts the
    // copy in the file's place at the close: a run of edits that fails or dies part-way leaves the
    // file as it was.
    bool Open(const std::string& path, int languageId, bool writable, bool scrambled = false);
    bool Create(const std::string& path, int languageId, bool scrambled = false);
    bool OpenId(int source, int target, float version, bool writable);
    // False when something written since the file was opened may not have reached the disk (a
    // write back, a sync, the closing of the database or the putting in place of the edited copy
    // failed); errno then holds the cause, and the file keeps what it held before the opening. The
    // file is closed either way.
    bool Close();
    bool IsOpen() const { return db_ != nullptr; }
    bool IsWritable() const { return writable_; }
    bool IsScrambled() const { return scramble_ != 0; }

    int GetLanguage();  // -1 when absent or closed
    int GetTLanguage(); // -1 when absent or closed
    int GetVersion();   // major << 16 | minor; 0 when absent

    bool Exists(std::string_view word);
    bool GetAttributes(std::string_view word, int32_t* out);
    bool GetExAttributes(std::string_view word, int32_t type, int32_t* out, int32_t pos);
    bool GetUses(std::string_view word, int32_t pos, int32_t* out);
    // The ATTRIB value (0 when absent) and the OR of the INHERIT_ATTR values: what the affix
    // analysis accepts a stem by. False when the word does not load.
    bool GetAttribAndInherit(std::string_view word, int32_t* attrib, int32_t* inherit);
    bool SetField(std::string_view word, int32_t pos, int32_t type, const void* data, int length);
    bool RemoveField(std::string_view word, int32_t pos, int32_t type, const void* data, int length);
    int DeleteWord(std::string_view word);

    bool List(std::string_view word, int32_t pos, int32_t type, char* list, char separator, bool withMasks);
    bool GetMeanings(std::string_view word, int32_t pos, char* list, char separator, bool defaultOnly,
                     bool withMasks);
    bool GetMeanings4Domain(std::string_view word, int32_t pos, char* list, char separator, int32_t mask);
    bool GetDomains(std::string_view word, int32_t pos, int32_t* out);
    static int32_t CheckUse(const char* name);
    int GetDomainId(const char* name) const;
    // False when the id names no domain.
    bool GetDomainName(int id, std::string& name) const;

    LexFieldCursor* FirstField(std::string_view word, int32_t pos, int32_t type, void* buffer, int* length);
    bool NextField(LexFieldCursor** cursor, void* buffer, int* length);

    // Key cursor. `buffer` holds at least kMaxWord + 1 bytes. Null on any database error or
    // for a cursor operation that needs a key.
    char* WordAt(int operation, char* buffer);
    char* FindWord(std::string_view word, char* buffer);

    // Makes `word` current; false when it is not in the file (and has no pending edits).
    bool Load(std::string_view word);
    const std::string& CurrentWord() const { return word_; }
    const std::vector<Field>& CurrentFields() const { return fields_; }

    // Raw access for tools and measurements; on a writable opening, what is written through it is
    // kept at the close like any edit.
    Db* Database()
    {
        changed_ = changed_ || writable_;
        return db_;
    }

  private:
    bool OpenOnce(const std::string& path, uint32_t flags, int mode, bool create);
    void CloseDatabase();
    bool StartEdits(const std::string& path, std::string& copy);
    bool FinishEdits(bool keep);
    void WriteBack();
    void NoteWriteError(int rc);
    void DropCurrent();
    bool Fetch(std::string_view key, std::string_view& value);
    int FindField(int32_t type, int32_t pos, const void* data, int length, int from = 0) const;
    bool ListFields(ListWriter& out, int32_t type, int32_t pos, bool withMasks, bool firstOnly = false,
                    int32_t domainMask = 0, bool domainTest = false) const;
    static bool ValidWord(std::string_view word);
    void EncodeKey(std::string_view key, std::string& out) const;
    std::string KeyBytes(std::string_view key) const;

    // Smaller than the smallest page the database writes: never a lexicon.
    static constexpr uint64_t kSmallestFile = 512;

    DbEnv* env_ = nullptr; // this file's own environment, see OpenOnce
    Db* db_ = nullptr;
    int lockFd_ = -1;                              // held by a writable opening, see OpenOnce and StartEdits
    std::unique_ptr<plat::HeldFolder> editFolder_; // holds the copy a writable opening edits
    std::string edited_;                           // the file that copy takes the place of at the close
    ino_t editedInode_ = 0;                        // the file as it was copied
    dev_t editedDevice_ = 0;
    bool changed_ = false;      // something was written to the copy
    int writeError_ = 0;        // the first failed write's errno since opening; Close reports it
    unsigned unsyncedPuts_ = 0; // write backs since the last sync, see WriteBack
    unsigned putsPerSync_ = 0;  // set by OpenOnce from the cache's size
    Dbc* cursor_ = nullptr;
    int scramble_ = 0; // bit 0 keys, bit 1 values
    bool writable_ = false;
    std::string keyBuf_;
    std::string valueBuf_;
    std::string word_;
    bool loaded_ = false;
    bool dirty_ = false;
    std::vector<Field> fields_;
    std::vector<std::unique_ptr<LexFieldCursor>> cursors_;
    std::string extraDomains_;
};

} // namespace lex
