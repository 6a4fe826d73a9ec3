// The detector handle, the model loader and the process-wide model context.
#include "manager/langid/langid_engine.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace langid
{
namespace
{

// Counts live detector handles. The constructor raises it before any check, so a handle whose
// construction failed is still counted until its destructor lowers it.
std::atomic<int> g_instances{0};
// Set false by every constructor and set back to true only when the destructor brings the instance
// count to zero.
std::atomic<bool> g_firstDetector{true};
// Lives for the process: closing it under a detector still in a step is what the count guarded.
std::mutex g_mutex;
// One context is shared by every engine that has loaded. It is reference-counted per engine and
// deleted by the destructor of the last holder.
LangIdModelContext* g_context = nullptr; // guarded by g_mutex

// Little-endian: bytes 0x34 0x12 give 0x1234. The directory, script, charset and language records
// are read this way.
uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Big-endian, used only for the offset/length pairs of a conversion block header.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Carries an error class and detail from the readers up to Load, which copies them into the
// caller's status.
struct Failure {
    uint32_t cls;
    uint16_t detail;
};

// Succeeds only when the provider reports the asked offset as its new position; a shorter or
// failed seek counts as failure.
bool SeekTo(LangIdFile* f, uint32_t offset)
{
    return f->ops->Seek(f, int64_t(offset), 0) == int64_t(offset);
}
// The buffer is resized to n before reading, so it holds n bytes even after a short read. A
// zero-length read succeeds without calling the provider.
bool ReadAll(LangIdFile* f, std::vector<uint8_t>& buf, size_t n)
{
    buf.resize(n);
    return n == 0 || f->ops->Read(f, buf.data(), int64_t(n)) == int64_t(n);
}

// Loads the block of representative language L at file offset t into the context, under g_mutex.
// A family is marked loaded only once its block is whole, so a failed load is tried again.
void LoadBlock(LangIdFile* f, LangIdModelContext& ctx, unsigned L, uint32_t t)
{
    // The seek and the family range check run before the loaded test, so even an already loaded
    // family needs a valid offset.
    const int fam = ConversionFamily(L);
    if (!SeekTo(f, t))
        throw Failure{kClassTables, kDetailBlockHeader};
    if (fam < 1 || fam > 14)
        throw Failure{kClassTables, kDetailBlockHeader};
    // Family f uses bit f-1; for example family 3 is bit 0x4.
    if (ctx.loadedMask & (1u << (fam - 1)))
        return;
    // The header holds pairs of 8 bytes: a big-endian offset and a big-endian length for each
    // piece.
    const int words = BlockHeaderWords(fam);
    std::vector<uint8_t> head;
    if (!ReadAll(f, head, size_t(words) * 4))
        throw Failure{kClassTables, kDetailBlockHeader};
    const int used = BlockUsedPairs(fam);
    const int64_t fileSize = f->ops->GetSize(f);
    auto block = std::make_unique<ConversionBlock>();
    // A start of 1 marks a piece with nothing to read. A real piece never starts there, because
    // packing begins at the reserved front area of at least 16 bytes.
    block->start.assign(used, 1);
    block->length.assign(used, 0);
    std::vector<uint64_t> from(used, 0);
    // Bytes reserved at the front of the piece buffer: 36 for families 1 to 11, 32 for family 13,
    // and 16 for families 12 and 14.
    const size_t dirSize = fam <= 11 ? 36 : fam == 13 ? 32 : 16;
    uint64_t pos = dirSize;
    for (int p = 0; p < used; ++p) {
        // Offsets count from the end of the header. For t = 1000 and 10 header words (40 bytes), a
        // stored offset 8 gives file offset 1048.
        const uint64_t off = uint64_t(Be32(&head[p * 8])) + t + head.size();
        const uint32_t len = Be32(&head[p * 8 + 4]);
        // Empty pieces keep start 1 and length 0, and the second loop skips them.
        if (len == 0)
            continue;
        // Each piece must lie wholly inside the file. For families up to 11, the start of each
        // piece must also fit in 16 bits.
        if (fileSize < 0 || off + len > uint64_t(fileSize) || (fam <= 11 && pos > 0xFFFF))
            throw Failure{kClassTables, kDetailBlockBuild};
        from[p] = off;
        block->start[p] = uint32_t(pos);
        block->length[p] = len;
        // Pieces are packed back to back. With a 36-byte front and lengths 100 and 50, they start
        // at 36 and 136, and the buffer is 186 bytes long.
        pos += len;
    }
    // An allocation failure here is reported as a block build failure, not as the memory class.
    try {
        block->piece.assign(size_t(pos), 0);
    } catch (const std::bad_alloc&) {
        throw Failure{kClassTables, kDetailBlockBuild};
    }
    for (int p = 0; p < used; ++p) {
        if (block->start[p] == 1)
            continue;
        // Each piece is read straight into its place in the buffer, seeking to its file offset
        // first.
        if (!SeekTo(f, uint32_t(from[p])) || f->ops->Read(f, block->piece.data() + block->start[p],
                                                          block->length[p]) != int64_t(block->length[p]))
            throw Failure{kClassTables, kDetailBlockBuild};
    }
    ctx.blocks[fam] = std::move(block);
    ctx.loadedMask |= uint16_t(1u << (fam - 1));
}

// Zero and negative probabilities never become the minimum. MinPositive(FLT_MAX, 0) stays FLT_MAX.
float MinPositive(float current, float p)
{
    return p > 0 && p < current ? p : current;
}

} // namespace

int LangIdInstanceCount()
{
    return g_instances.load();
}

// Both floors start at FLT_MAX, so the std::min calls in the readers bring them down to the
// smallest positive probability of any model read.
LangIdEngine::LangIdEngine() : languageFloor(FLT_MAX), charsetFloor(FLT_MAX) {}

// The tables go first; then this engine's context reference is dropped under the lock. The last
// holder deletes the context together with its conversion blocks.
LangIdEngine::~LangIdEngine()
{
    FreeTables();
    if (holdsContext) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_context && --g_context->refCount == 0) {
            delete g_context;
            g_context = nullptr;
        }
        holdsContext = false;
        context = nullptr;
    }
}

// Clears only this engine's tables. The context reference and its loaded blocks stay held until
// destruction.
void LangIdEngine::FreeTables()
{
    Forget();
    dir.clear();
    scripts.clear();
    for (int i = 0; i < 2; ++i) {
        languageModels[i].clear();
        charsetModels[i].clear();
        charsetLogQ[i].clear();
        charsetColumn[i].clear();
        keyIndex[i] = KeyIndex{};
    }
}

// A linear search that stops at the first larger id, so it depends on the script rows being read
// in ascending charset order.
const ScriptRow* LangIdEngine::ScriptFor(unsigned charset) const
{
    for (const ScriptRow& r : scripts) {
        if (r.charsetId == charset)
            return &r;
        if (r.charsetId > charset)
            break;
    }
    return nullptr;
}

// Null when no context is held, when the family is outside 1 to 14, or when that family's block
// was never loaded.
const ConversionBlock* LangIdEngine::BlockFor(unsigned language) const
{
    const int fam = ConversionFamily(language);
    if (!context || fam < 1 || fam > 14)
        return nullptr;
    return context->blocks[fam].get();
}

namespace
{

// The directory's rows: row 0 the scripts (section 11), then by position the language and
// charset models of model set 1 (sections 12, 13) and of model set 2 (14, 15).
constexpr unsigned kSections = 5;
// Directory row = section - 11: section 12 is row 1 and section 15 is row 4. kSections is the
// minimum row count accepted.
constexpr int kFirstModelSection = 12;
constexpr int kLastModelSection = 15;
constexpr int kScriptSection = 11;
bool IsCharsetSection(int section)
{
    return section == 13 || section == 15;
}
// Sections 12 and 13 belong to model set index 0, and sections 14 and 15 to index 1.
int ModelSetOf(int section)
{
    return section <= 13 ? 0 : 1;
}
// Probabilities are stored as p * 1e9.
constexpr double kProbabilityScale = 1e-9;
// What Load returns when the model cannot be used.
constexpr int kLoadFailed = 8;

// Reads the fixed header, then the directory rows right after it. Each row is five little-endian
// 16-bit fields followed by two 32-bit ones.
void ReadDirectory(LangIdFile* f, std::vector<uint8_t>& b, std::vector<DirRow>& dir)
{
    // A provider that served an earlier detector is no longer at the start.
    if (!SeekTo(f, 0))
        throw Failure{kClassFile, kDetailSeek};
    if (!ReadAll(f, b, kHeaderSize))
        throw Failure{kClassFile, kDetailShortRead};
    // The row count is big-endian, unlike the row fields.
    const unsigned rows = unsigned(b[kRowCountOffset]) << 8 | b[kRowCountOffset + 1];
    // A short read and a directory of fewer than five rows are both reported as a short read.
    if (!ReadAll(f, b, size_t(rows) * kDirRowSize) || rows < kSections)
        throw Failure{kClassFile, kDetailShortRead};
    dir.resize(rows);
    for (unsigned i = 0; i < rows; ++i) {
        const uint8_t* p = &b[i * kDirRowSize];
        dir[i] =
            DirRow{Le16(p), Le16(p + 2), Le16(p + 4), Le16(p + 6), Le16(p + 8), Le32(p + 10), Le32(p + 14)};
    }
}

// The script rows follow the directory; each script's byte map lies where its row says.
void ReadScripts(LangIdFile* f, std::vector<uint8_t>& b, const DirRow& row, std::vector<ScriptRow>& scripts)
{
    // The script rows are read from the current position, directly after the directory, with no
    // seek.
    if (!ReadAll(f, b, size_t(row.countA) * kScriptRowSize))
        throw Failure{kClassFile, kDetailShortRead};
    scripts.resize(row.countA);
    for (size_t i = 0; i < scripts.size(); ++i) {
        const uint8_t* p = &b[i * kScriptRowSize];
        scripts[i].charsetId = p[0];
        scripts[i].tableOffset = Le32(p + 1);
        scripts[i].mapOffset = Le32(p + 5);
    }
    // Each map is kMapSize bytes read into the row's own map buffer from its own offset.
    for (ScriptRow& r : scripts) {
        if (!SeekTo(f, r.mapOffset))
            throw Failure{kClassFile, kDetailSeek};
        if (f->ops->Read(f, r.map.data(), kMapSize) != kMapSize)
            throw Failure{kClassFile, kDetailShortRead};
    }
}

// Takes the process-wide context (once) and loads the conversion block of each allowed
// language's script into it.
void TakeContextAndBlocks(LangIdEngine& e, LangIdFile* f)
{
    // The lock is held through the block reads as well, so other engines loading at the same time
    // wait here.
    std::lock_guard<std::mutex> lock(g_mutex);
    // An engine takes its reference only once. A repeated Load reuses the context it already
    // holds.
    if (!e.holdsContext) {
        if (!g_context)
            g_context = new (std::nothrow) LangIdModelContext();
        if (!g_context)
            throw Failure{kClassTables, kDetailContext};
        ++g_context->refCount;
        e.context = g_context;
        e.holdsContext = true;
    }
    // One block per charset: allowed languages that share a charset load it once. Charsets with no
    // representative language or no script row are skipped.
    uint32_t handled = 0;
    for (uint8_t lang : e.allowed) {
        const uint8_t cs = PrimaryCharset(lang);
        const uint32_t bit = CharsetBit(cs);
        const uint8_t rep = RepresentativeLanguage(cs);
        if ((handled & bit) || !rep)
            continue;
        if (const ScriptRow* r = e.ScriptFor(cs)) {
            handled |= bit;
            // If this throws, the lock guard still releases the mutex. The reference already taken
            // stays with the engine until its destructor.
            LoadBlock(f, *e.context, rep, r->tableOffset);
        }
    }
}

// n bytes at an offset of the model file into b.
void ReadAt(LangIdFile* f, std::vector<uint8_t>& b, uint32_t offset, size_t n)
{
    if (!SeekTo(f, offset))
        throw Failure{kClassFile, kDetailSeek};
    if (!ReadAll(f, b, n))
        throw Failure{kClassFile, kDetailShortRead};
}

// Charset models: rows of family, charset, language and entry count, then every model's
// entries (a byte and a probability each) in one run.
void ReadCharsetModels(LangIdFile* f, std::vector<uint8_t>& b, const DirRow& row,
                       std::vector<CharsetModel>& models, float& floor)
{
    // Each row gives family, charset and language bytes, then a 16-bit entry count at offset 3.
    ReadAt(f, b, row.offsetA, size_t(row.countA) * kCharsetModelRowSize);
    models.resize(row.countA);
    size_t need = 0;
    for (size_t i = 0; i < models.size(); ++i) {
        const uint8_t* p = &b[i * kCharsetModelRowSize];
        models[i].family = p[0];
        models[i].charset = p[1];
        models[i].language = p[2];
        const uint16_t n = Le16(p + 3);
        if (n < kCharsetEntries) // scoring reads 256 entries by byte value
            throw Failure{kClassFile, kDetailShortRead};
        models[i].prob.resize(n);
        need += n;
    }
    // The entries of all models together must fit in the countD entries of the run.
    if (need > row.countD)
        throw Failure{kClassFile, kDetailShortRead};
    // The whole run of countD entries is read even if the models use fewer of them.
    ReadAt(f, b, row.offsetB, size_t(row.countD) * kCharsetEntrySize);
    size_t at = 0;
    for (CharsetModel& m : models) {
        m.minProb = FLT_MAX;
        for (float& p : m.prob) {
            // Entries are taken by position. The leading byte of each entry is skipped, and the
            // probability is the 32-bit value at +1: a stored 2,500,000 becomes 0.0025.
            p = float(Le32(&b[at * kCharsetEntrySize + 1]) * kProbabilityScale);
            m.minProb = MinPositive(m.minProb, p);
            ++at;
        }
        // The same floor is shared across both model sets, because Load passes one float to every
        // call.
        floor = std::min(floor, m.minProb);
    }
}

// Language models: each main record (language, sub-record count, table size) followed by its
// sub-records, then every model's n-gram slots in one run, then every sub-item.
void ReadLanguageModels(LangIdFile* f, std::vector<uint8_t>& b, const DirRow& row,
                        std::vector<LanguageModel>& models, float& floor)
{
    // Main records and sub-records are read in one block. countA main records and countB
    // sub-records are expected.
    const size_t records = size_t(row.countA) + row.countB;
    ReadAt(f, b, row.offsetA, records * kLanguageRecordSize);
    models.resize(row.countA);
    size_t rec = 0, slotsNeeded = 0, subNeeded = 0;
    for (LanguageModel& m : models) {
        if (rec >= records)
            throw Failure{kClassFile, kDetailShortRead};
        const uint8_t* p = &b[rec++ * kLanguageRecordSize];
        m.language = p[2];
        const uint16_t subs = Le16(p + 3);
        const uint16_t size = Le16(p + 5);
        // The sub-records named by a main record must also lie inside the block just read.
        if (size < kTableSlots || rec + subs > records) // the lookup addresses 450 slots
            throw Failure{kClassFile, kDetailShortRead};
        m.table.resize(size);
        slotsNeeded += size;
        m.subs.resize(subs);
        for (SubItem& s : m.subs) {
            // A sub-record gives its byte at +2 and its entry count at +5.
            const uint8_t* q = &b[rec++ * kLanguageRecordSize];
            s.byte = q[2];
            s.entries.resize(Le16(q + 5));
            subNeeded += s.entries.size();
        }
    }
    if (slotsNeeded > row.countC || subNeeded > row.countD)
        throw Failure{kClassFile, kDetailShortRead};
    // Each slot holds a key followed by a value whose chain flag bit is separated from the
    // probability.
    ReadAt(f, b, row.offsetB, size_t(row.countC) * kSlotSize);
    size_t at = 0;
    for (LanguageModel& m : models) {
        m.minProb = FLT_MAX;
        for (NgramSlot& s : m.table) {
            s.key = Le32(&b[at * kSlotSize]);
            const uint32_t v = Le32(&b[at * kSlotSize + 4]);
            // The chain flag is masked off before the value is scaled to a probability.
            s.prob = float((v & ~kChainFlag) * kProbabilityScale);
            s.chain = (v & kChainFlag) ? 1 : 0;
            m.minProb = MinPositive(m.minProb, s.prob);
            ++at;
        }
        floor = std::min(floor, m.minProb);
    }
    // The sub-items are read from where the slot run ended, so they must follow it directly in the
    // file.
    if (!ReadAll(f, b, size_t(row.countD) * kSubItemSize))
        throw Failure{kClassFile, kDetailShortRead};
    at = 0;
    for (LanguageModel& m : models)
        for (SubItem& s : m.subs)
            for (auto& e : s.entries) {
                // Each sub-item is a byte followed by a 32-bit probability.
                e.first = b[at * kSubItemSize];
                e.second = float(Le32(&b[at * kSubItemSize + 1]) * kProbabilityScale);
                ++at;
            }
}

// Logarithms are taken once here, not per detection: of the charset entries, and of the
// n-gram slots, packed for the probe loop.
void TakeLogarithms(LangIdEngine& e)
{
    // A zero probability is replaced by the charset floor before the log is taken, so no entry
    // becomes minus infinity.
    for (auto& models : e.charsetModels)
        for (CharsetModel& m : models) {
            m.logProb.resize(m.prob.size());
            for (size_t b = 0; b < m.prob.size(); ++b)
                m.logProb[b] = std::log(m.prob[b] > 0 ? m.prob[b] : e.charsetFloor);
        }
    for (int set = 0; set < 2; ++set) {
        const std::vector<CharsetModel>& models = e.charsetModels[set];
        std::vector<float>& table = e.charsetLogQ[set];
        // Models a text is scored against together stand side by side: the single-byte ones, then
        // the UCS-2 ones by script.
        std::vector<uint16_t> byColumn(models.size());
        for (size_t k = 0; k < models.size(); ++k)
            byColumn[k] = uint16_t(k);
        // Single-byte models all fall in group 0, and UCS-2 models fall in group 256 + family. The
        // stable sort keeps file order within each group.
        auto group = [&](uint16_t k) { return models[k].charset == kCsUnicode ? 256 + models[k].family : 0; };
        std::stable_sort(byColumn.begin(), byColumn.end(),
                         [&](uint16_t a, uint16_t b) { return group(a) < group(b); });
        e.charsetColumn[set].assign(models.size(), 0);
        // Maps each model index to its column. For models [UCS-2 family 2, A, B], byColumn is [1,
        // 2, 0], giving columns A0, B1 and U2, so charsetColumn is [2, 0, 1].
        for (size_t c = 0; c < models.size(); ++c)
            e.charsetColumn[set][byColumn[c]] = uint16_t(c);
        // One row per byte value holds that byte's log-probability for every model, contiguous:
        // table[b * M + column].
        table.assign(256 * models.size(), 0.0f);
        for (size_t k = 0; k < models.size(); ++k)
            for (size_t b = 0; b < 256; ++b)
                table[b * models.size() + e.charsetColumn[set][k]] = models[k].logProb[b];
    }
    // The packed arrays are cleared first, so a repeated call does not append a second copy of the
    // slots.
    for (auto& models : e.languageModels)
        for (LanguageModel& m : models) {
            m.keys.clear();
            m.chains.clear();
            m.logQ.clear();
            for (NgramSlot& slot : m.table) {
                slot.logProb = std::log(slot.prob > 0 ? slot.prob : e.languageFloor);
                m.keys.push_back(slot.key);
                m.chains.push_back(slot.chain);
                m.logQ.push_back(slot.logProb);
            }
            m.hasLogs = true;
        }
}

// The key index of each model set, what detection asks of each model, and the per-detection
// buffers, sized for the larger set.
void BuildIndexes(LangIdEngine& e)
{
    size_t most = 0;
    for (int set = 0; set < 2; ++set) {
        // Each set's key index is given the log of the language floor along with its models.
        e.keyIndex[set].Build(e.languageModels[set], std::log(e.languageFloor));
        most = std::max(most, e.languageModels[set].size());
    }
    for (auto& models : e.charsetModels)
        for (CharsetModel& m : models)
            m.charsetBit = CharsetBit(m.charset);
    for (auto& models : e.languageModels)
        for (LanguageModel& m : models) {
            m.reported = ReportedCode(m.language);
            m.scriptCharset = PrimaryCharset(CharsetLanguageOf(m.language));
        }
    // A single gain buffer serves both sets, so it takes the size of the larger one.
    e.gain.assign(most, 0.0f);
}

} // namespace

// Order matters: the directory gives the script row, the script rows let the context step find
// blocks, and the logarithms wait until every model is read so both floors are final.
int LangIdEngine::Load(LangIdStatus& status)
{
    LangIdFile* f = provider;
    std::vector<uint8_t> b;
    Forget();
    try {
        ReadDirectory(f, b, dir);
        ReadScripts(f, b, dir[0], scripts);
        TakeContextAndBlocks(*this, f);
        // Sections 12 to 15 map to directory rows 1 to 4. Rows beyond those are not read.
        for (int section = kFirstModelSection; section <= kLastModelSection; ++section) {
            const DirRow& row = dir[section - kScriptSection];
            const int set = ModelSetOf(section);
            if (IsCharsetSection(section))
                ReadCharsetModels(f, b, row, charsetModels[set], charsetFloor);
            else
                ReadLanguageModels(f, b, row, languageModels[set], languageFloor);
        }
        TakeLogarithms(*this);
        BuildIndexes(*this);
    } catch (const Failure& e) {
        // A failure frees the tables but keeps the context reference and any blocks already
        // loaded.
        FreeTables();
        status.errorClass = e.cls;
        status.errorDetail = e.detail;
        return kLoadFailed;
    } catch (const std::bad_alloc&) {
        FreeTables();
        status.errorClass = kClassMemory;
        status.errorDetail = kDetailNoMemory;
        return kLoadFailed;
    }
    return 0;
}

// ---- the detector handle -----------------------------------------------------------------------

LangIdDetector::LangIdDetector(LangIdFile* provider, const uint8_t* allowed, LangIdStatus* status)
{
    // A caller may pass no status; a local one then takes the result.
    LangIdStatus own;
    LangIdStatus& st = status ? *status : own;
    st.Clear();
    ++g_instances;
    g_firstDetector.store(false);
    if (!provider) {
        Fail(&st, kClassRequest, kDetailNull);
        return;
    }
    engine_.reset(new (std::nothrow) LangIdEngine());
    if (!engine_) {
        Fail(&st, kClassMemory, kDetailNoMemory);
        return;
    }
    engine_->provider = provider;
    // The allowed list ends at its first zero byte and is capped at kMaxAllowed. Languages not
    // accepted are dropped without error.
    for (const uint8_t* p = allowed; p && *p && engine_->allowed.size() < size_t(kMaxAllowed); ++p)
        if (IsAcceptedLanguage(*p))
            engine_->allowed.push_back(*p);
}

LangIdDetector::~LangIdDetector()
{
    engine_.reset();
    if (--g_instances == 0)
        g_firstDetector.store(true);
}

// Records the error both on the handle and, when given, in the caller's status. Always returns 8.
int LangIdDetector::Fail(LangIdStatus* status, uint32_t cls, uint16_t detail)
{
    errorClass = cls;
    errorDetail = detail;
    if (status) {
        status->errorClass = cls;
        status->errorDetail = detail;
    }
    return 8;
}

int LangIdDetector::LoadModel(LangIdStatus* status)
{
    LangIdStatus own;
    LangIdStatus& st = status ? *status : own;
    st.Clear();
    if (!engine_)
        return Fail(&st, kClassRequest, kDetailNull);
    engine_->FreeTables();
    // Load reports into st, and Fail copies those same values onto the handle.
    if (engine_->Load(st) != 0)
        return Fail(&st, st.errorClass, st.errorDetail);
    errorClass = 0;
    errorDetail = 0;
    return 0;
}

int LangIdDetector::GetLanguages(LangIdCandidate* slots, LangIdStatus* status, int count)
{
    if (status)
        status->Clear();
    if (!slots || !engine_)
        return Fail(status, kClassRequest, kDetailNull);
    // The count is clamped to the slot range, so a negative count copies nothing.
    count = std::clamp(count, 0, kLanguageSlots);
    // The engine is asked to finish only when more slots are wanted than it has already filled.
    if (count > engine_->languagesFilled)
        engine_->FinishLanguages();
    std::copy(engine_->languages, engine_->languages + count, slots);
    return 0;
}

// Works like GetLanguages, over the charset slots and kCharsetSlots.
int LangIdDetector::GetCharsets(LangIdCandidate* slots, LangIdStatus* status, int count)
{
    if (status)
        status->Clear();
    if (!slots || !engine_)
        return Fail(status, kClassRequest, kDetailNull);
    count = std::clamp(count, 0, kCharsetSlots);
    if (count > engine_->slotsFilled)
        engine_->FinishCharsets();
    std::copy(engine_->charsets, engine_->charsets + count, slots);
    return 0;
}

int LangIdDetector::Unload()
{
    if (engine_)
        engine_->FreeTables();
    return 0;
}

// The request checks run in order, and the first one that fails decides the detail. The engine is
// not reached unless every check passes.
int LangIdDetector::Detect(LangIdRequest& r)
{
    LangIdStatus own;
    LangIdStatus& st = r.status ? *r.status : own;
    st.Clear();
    uint16_t detail = 0;
    auto in = [](unsigned v, std::initializer_list<unsigned> set) {
        for (unsigned s : set)
            if (v == s)
                return true;
        return false;
    };
    if (!r.text)
        detail = kDetailNull;
    else if (r.length == 0)
        detail = kDetailLength;
    else if (r.mode > 1)
        detail = kDetailMode;
    else if (!in(r.family, {0, 10, 11, 12, 13, 14, 16}))
        detail = kDetailFamily;
    else if (!in(r.charset, {0, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 19, 20, 21, 22, 23, 24, 25, 31, 32}))
        detail = kDetailCharset;
    else if (r.family == 12 && r.charset != 16)
        detail = kDetailFamily;
    else if (((r.charset >= 2 && r.charset <= 9) || r.charset == 32) && r.family != 0)
        detail = kDetailFamily;
    else if (r.family == 16 && r.charset != 20)
        detail = kDetailFamily;
    else if ((r.charset == 31 && (r.family == 12 || r.family == 10)) ||
             (r.charset == 25 && (r.family == 12 || r.family == 11 || r.family == 10)))
        detail = kDetailFamily;
    else if (r.identifyLanguage != 1 && r.identifyLanguage != 2)
        detail = kDetailLength;
    else if (r.modelSet == 2 && r.charset != 0 && r.charset != 16)
        detail = kDetailCharset;
    else if (r.modelSet != 1 && r.modelSet != 2)
        detail = kDetailModelSet;
    else if (r.convertFirst == 1 && r.convertForm > 2)
        detail = kDetailConvertForm;
    else if (r.convertFirst > 1)
        detail = kDetailConvertFirst;
    // Any rejected request is reported under the request class.
    if (detail)
        return Fail(&st, kClassRequest, detail);
    if (!engine_)
        return Fail(&st, kClassRequest, kDetailNull);

    // The status is copied onto the handle even on success. Engine results other than 0 and 108
    // all become 8.
    const int result = engine_->Detect(r, st);
    errorClass = st.errorClass;
    errorDetail = st.errorDetail;
    if (result == 0)
        return 0;
    if (result == 108)
        return 108;
    return 8;
}

} // namespace langid
