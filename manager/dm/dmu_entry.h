// Dictionary entries as text: the tree of records the maintenance tool extracts and compiles, its
// reader and printer, a small path language into a record, and operations on record lists.
//
// Notation (bytes in the dictionary's own encoding; nothing here converts them):
//   yW_key :: { 1 = [ \ N  FS [ FORM "word" ] ] }
// A record is language letter, type letter ('W' word, 'I' idiom, or a second language letter for
// a transfer record), '_', key, optional "::", body. Groups: { } [ ] and # $ % (closed by the same
// character). In a '[' group "\name" is a marker and "name value" a feature. A backquote starts a
// comment where an item may start. A bare word swallows the character that ends it, so the
// printer always puts a blank before a closing bracket, '=' or ','.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::dm
{

enum DmuKind : int { kDmuMarker = 0, kDmuGroup = 1, kDmuFeature = 2, kDmuAtom = 3, kDmuRecord = 4 };

class DmuNode;
using DmuNodePtr = std::unique_ptr<DmuNode>;

// Where a find left off inside a group, for Remove.
struct DmuNodeIterator {
    std::vector<DmuNodePtr>* list = nullptr;
    size_t pos = 0;
};

struct DmuPrintContext {
    int depth = 0;
    std::string* out = nullptr;
};

class DmuAtom;

class DmuNode
{
  public:
    explicit DmuNode(int k) : kind(k) {}
    virtual ~DmuNode() = default;
    DmuNode(const DmuNode&) = delete;
    DmuNode& operator=(const DmuNode&) = delete;

    virtual void Print(DmuPrintContext&) {}
    virtual bool IsNonEmpty() const { return true; }
    virtual DmuNodePtr Clone() const { return nullptr; }
    virtual bool IsInline() const { return false; }
    virtual DmuNode* FindMarker(std::string_view, DmuNodeIterator*) { return nullptr; }
    virtual void AddMarker(std::string_view) {}
    virtual DmuNode* FindFeature(std::string_view, DmuNodeIterator*) { return nullptr; }
    virtual DmuNode* FindGroupByLabelAtom(const DmuNode*, DmuNodeIterator*) { return nullptr; }
    virtual DmuNode* FindGroupByLabel(std::string_view, DmuNodeIterator*) { return nullptr; }
    virtual DmuNode* FindChild(const DmuNode*, DmuNodeIterator*) { return nullptr; }
    virtual void SetLabel(std::string_view) {}
    std::string NextFreeLabel();
    // 0 when taken (the node owns the child), 1 when this kind of node takes no children.
    virtual int Add(DmuNodePtr child);
    virtual DmuNodePtr Remove(const DmuNodeIterator&) { return nullptr; }

    const int kind;
};

class DmuMarker : public DmuNode
{
  public:
    explicit DmuMarker(std::string n) : DmuNode(kDmuMarker), name(std::move(n)) {}
    void Print(DmuPrintContext&) override;
    DmuNodePtr Clone() const override;
    std::string name;
};

class DmuAtom : public DmuNode
{
  public:
    explicit DmuAtom(std::string t = {}, char q = ' ', char p = ' ')
        : DmuNode(kDmuAtom), text(std::move(t)), quote(q), prefix(p)
    {
    }
    explicit DmuAtom(int n) : DmuAtom(std::to_string(n)) {}
    void Print(DmuPrintContext&) override;
    bool IsNonEmpty() const override { return !text.empty(); }
    DmuNodePtr Clone() const override;
    bool IsInline() const override { return true; }
    std::string text;
    char quote;  // '"' quoted, ' ' bare word
    char prefix; // ' ' or '\''
};

class DmuGroup : public DmuNode
{
  public:
    explicit DmuGroup(char b) : DmuNode(kDmuGroup), bracket(b) {}
    void Print(DmuPrintContext&) override;
    DmuNodePtr Clone() const override;
    bool IsInline() const override { return bracket != '{' && bracket != '['; }
    DmuNode* FindMarker(std::string_view name, DmuNodeIterator* it) override;
    void AddMarker(std::string_view name) override;
    DmuNode* FindFeature(std::string_view name, DmuNodeIterator* it) override;
    DmuNode* FindGroupByLabelAtom(const DmuNode* atom, DmuNodeIterator* it) override;
    DmuNode* FindGroupByLabel(std::string_view text, DmuNodeIterator* it) override;
    DmuNode* FindChild(const DmuNode* child, DmuNodeIterator* it) override;
    void SetLabel(std::string_view text) override;
    int Add(DmuNodePtr child) override;
    DmuNodePtr Remove(const DmuNodeIterator& it) override;

    char bracket;
    std::vector<DmuNodePtr> children;
    std::unique_ptr<DmuAtom> label;
    int showLabel = 0;
};

class DmuFeature : public DmuNode
{
  public:
    explicit DmuFeature(std::string n) : DmuNode(kDmuFeature), name(std::move(n)) {}
    void Print(DmuPrintContext&) override;
    DmuNodePtr Clone() const override;
    DmuNode* FindFeature(std::string_view name, DmuNodeIterator* it) override;
    int Add(DmuNodePtr child) override; // replaces the value
    std::string name;
    DmuNodePtr value;
};

class DmuRecord : public DmuNode
{
  public:
    DmuRecord() : DmuNode(kDmuRecord) {}
    DmuRecord(char lang, char t, std::string k)
        : DmuNode(kDmuRecord), language(lang), type(t), key(std::move(k))
    {
    }
    void Print(DmuPrintContext&) override;
    DmuNodePtr Clone() const override;
    std::unique_ptr<DmuRecord> CloneRecord() const;
    char language = 0;
    char type = 0;
    std::string key;
    DmuNodePtr body;
};

using DmuRecordPtr = std::unique_ptr<DmuRecord>;
using DmuRecordList = std::vector<DmuRecordPtr>;

// A target word's records and its key in the dictionary's encoding.
struct DmuTargetList {
    DmuRecordList records;
    std::string dictKey;
};

bool IsGroup(const DmuNode* node, char bracket);
DmuGroup* AsGroup(DmuNode* node, char bracket = 0);

// Each record printed and followed by a line feed.
std::string PrintRecords(const DmuRecordList& list);
std::string PrintNode(DmuNode& node, int depth = 0);

// Reads records until the end of the text. Limits keep hostile input cheap: nesting depth and the
// size of what is read are bounded, and a failure names its line and column.
class DmuEntryReader
{
  public:
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxInput = 16u << 20;

    // 0 when read to the end, 1 when a record failed (the records before it stay in the list).
    int ReadRecords(FILE* stream);
    int ReadText(std::string_view text);

    DmuRecordList& list() { return list_; }
    DmuRecordList TakeList() { return std::move(list_); }
    const std::string& error() const { return error_; }
    size_t errorOffset() const { return errorOffset_; }

  private:
    DmuRecordList list_;
    std::string error_;
    size_t errorOffset_ = 0;
};

// The path language: steps split at blanks. "{" "[" "#" "$" "%" enter a child group of that
// bracket; "&v" a feature's value; "&w" a record's body; "&aX" tests the node (X a bracket, 'i'
// atom or a '{' group led by an atom, 'l' group, 's' feature); any other step is a feature name.
DmuNode* FindPath(DmuNode* node, std::string_view path);
// As FindPath, creating the groups and features that are missing.
DmuNode* MakePath(DmuNode* node, std::string_view path);
// The " WORT { " group of a transfer sense.
DmuGroup* GetWordGroup(DmuNode* sense, bool create);

// Both take over the list. SplitRecords finds a word record that directly follows its transfer
// record, or that is the only record.
void SplitRecords(DmuRecordList list, DmuRecordPtr* transfer, DmuRecordPtr* word);
void TakeTargetRecord(DmuRecordList list, DmuRecordPtr* word);
// A noun sense marked STD-N-NULL becomes STD-INFL-NONE, STD-N.
void NormalizeNullNoun(DmuNode* record);

} // namespace vyr::dm
