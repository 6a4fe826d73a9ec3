// InfoFile: reads and updates small INI-style files of "[section]" header lines and "key = value"
// lines. Section names and keys are compared case-sensitively.
//
// Two dialects share the class:
//  - Info (the default): no comments; within a section the first line that starts with '[' or has
//    no '=' ends it; values can be written.
//  - Profile (the lexicon's morphology profile): a line starting with ';' is skipped and a ';' at
//    the start of a line or after a blank cuts the rest; lines without '=' are skipped up to the
//    next '[' line; an empty key asks for the first key of the section; read-only.
//
// States: no file -> Open/OpenOrCreate (or GetValue/SetValue with a new path) -> open read-only or
// open for reading and writing -> Close/destructor -> no file. A failed reopen after a rewrite
// leaves no file open.
//
// An update of an existing section rewrites the whole file into an exclusively created temporary
// file in the same folder and renames it over the old one, keeping its permission bits, so a crash
// never leaves a half-written file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class InfoFile
{
  public:
    enum class Dialect { Info, Profile };
    static constexpr uint32_t kValidMarker = 0x1AB2F98E;
    static constexpr size_t kValueSize = 4095; // callers' value buffers hold at least this

    explicit InfoFile(Dialect dialect = Dialect::Info);
    ~InfoFile();
    InfoFile(const InfoFile&) = delete;
    InfoFile& operator=(const InfoFile&) = delete;

    // 1 when opened, else 0. %NAME% references in the path are expanded.
    int Open(const char* path, bool readOnly);
    int OpenOrCreate(const char* path, bool readOnly);
    void Close();

    // 1 with the value copied into value (cap bytes, cut to fit), else 0. A non-empty path that
    // differs from the open one opens that file first.
    int GetValue(const char* section, const char* key, char* value, size_t cap, const char* path = nullptr);
    // Writes key = value into the section (created at the end when missing); a null value deletes
    // the key. 1 on success, else 0. The Profile dialect refuses (0).
    int SetValue(const char* section, const char* key, const char* value, const char* path = nullptr);

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& GetPath() const { return path_; }

  private:
    bool ReadLine(std::string& line);
    bool FindSection(const char* section);
    long FindKey(const char* key, std::string* value);
    bool UsePath(const char* path);
    int Rewrite(long insertAt, long skipTo, const std::string* text, bool breakBefore);

    uint32_t validMarker_;
    Dialect dialect_;
    FILE* file_ = nullptr;
    int openFlags_ = 0; // bit 0 read-only, bit 1 create when missing
    std::string path_;
    std::string currentSection_;
    bool haveSection_ = false;
    long sectionLineOffset_ = 0;
    long afterSectionOffset_ = 0;
    long fileEnd_ = 0;
};

// Scrambles a buffer in place: mode non-zero rotates the whole buffer (as one bit string, first
// byte first, most significant bit first) left by kScrambleRotateWhole bits; mode 0 complements
// every byte and rotates each block of blockSize bytes (the whole buffer when blockSize <= 1) left
// by kScrambleRotateBlock bits. Returns buffer.
constexpr int kScrambleRotateWhole = 3;
constexpr int kScrambleRotateBlock = 5;
unsigned char* ScrambleBuffer(unsigned char* buffer, long length, int mode, long blockSize);
