// Korean code library. The KS X 1001 syllables are mapped to Unicode by a table generated at
// build time; the arithmetic of the Unicode syllable block gives initial, vowel and final.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/segment/korean.h"

namespace
{

// Indexed by (lead - 0xB0) * 94 + (trail - 0xA1): the 94 trail bytes of each lead row give the
// Unicode syllable for each KS X 1001 code, so the same index order is used by
// korean_syllable_code.
const uint16_t ks_to_unicode[2350] = {
#include "engine/segment/korean_table.inc"
};

// Stands for an empty final and is also the highest letter byte kpts2sbl accepts.
constexpr uint8_t FILLER = 0xD4;
constexpr uint8_t A = 0xBF, EO = 0xC3, O = 0xC7, U = 0xCC, EU = 0xD1, I = 0xD3;

// Consonant parts by index 0..30 (0: the filler), each one or two letters.
const uint8_t consonant_parts[31][2] = {
    {FILLER, 0},  {0xA1, 0},    {0xA2, 0},    {0xA1, 0xB5}, {0xA4, 0},    {0xA4, 0xB8}, {0xA4, 0xBE},
    {0xA7, 0},    {0xA8, 0},    {0xA9, 0},    {0xA9, 0xA1}, {0xA9, 0xB1}, {0xA9, 0xB2}, {0xA9, 0xB5},
    {0xA9, 0xBC}, {0xA9, 0xBD}, {0xA9, 0xBE}, {0xB1, 0},    {0xB2, 0},    {0xB3, 0},    {0xB2, 0xB5},
    {0xB5, 0},    {0xB6, 0},    {0xB7, 0},    {0xB8, 0},    {0xB9, 0},    {0xBA, 0},    {0xBB, 0},
    {0xBC, 0},    {0xBD, 0},    {0xBE, 0}};

// Vowel parts in the order of the syllable block's vowels.
const uint8_t vowel_parts[21][3] = {{A, 0, 0},  {A, I, 0},  {I, A, 0},  {I, A, I},  {EO, 0, 0}, {EO, I, 0},
                                    {I, EO, 0}, {I, EO, I}, {O, 0, 0},  {O, A, 0},  {O, A, I},  {O, I, 0},
                                    {I, O, 0},  {U, 0, 0},  {U, EO, 0}, {U, EO, I}, {U, I, 0},  {I, U, 0},
                                    {EU, 0, 0}, {EU, I, 0}, {I, 0, 0}};

// Syllable-block initials and finals as consonant-part indexes.
const uint8_t initial_part[19] = {1, 2, 4, 7, 8, 9, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
// Index t of the syllable block's final; entry 0 is the filler, so t = 0 means no final.
const uint8_t final_part[28] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14,
                                15, 16, 17, 18, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30};

// Set by korean_init and cleared by korean_release, so a call after release builds the map again.
bool ready = false;
std::unordered_map<uint16_t, uint16_t>* unicode_to_ks = nullptr;

// Both lie above FILLER, so a marker can never be mistaken for a letter byte.
constexpr uint8_t RUN_OPEN = 0xFF, RUN_CLOSE = 0xFE; // bracket a run of bytes below 0x80

// Writes each letter as 0xA4 and its byte, stopping at n or at the first zero, so the zero-padded
// table rows can be passed with their full width.
void append_part(std::string& out, const uint8_t* letters, int n)
{
    for (int i = 0; i < n && letters[i]; ++i) {
        out.push_back(static_cast<char>(0xA4));
        out.push_back(static_cast<char>(letters[i]));
    }
}

// Matches a whole part by length as well as by letters, so one letter never matches a two-letter
// part; -1 when none does.
int find_consonant(const uint8_t* letters, int n)
{
    for (int i = 0; i < 31; ++i) {
        const uint8_t* p = consonant_parts[i];
        int len = p[1] ? 2 : 1;
        if (len == n && p[0] == letters[0] && (n == 1 || p[1] == letters[1]))
            return i;
    }
    return -1;
}

int find_vowel(const uint8_t* letters, int n)
{
    for (int i = 0; i < 21; ++i) {
        const uint8_t* p = vowel_parts[i];
        int len = p[2] ? 3 : p[1] ? 2 : 1;
        if (len == n && std::memcmp(p, letters, static_cast<size_t>(n)) == 0)
            return i;
    }
    return -1;
}

// The range from A to I, all the letters vowel_parts is built from.
bool is_vowel(uint8_t l)
{
    return l >= 0xBF && l <= 0xD3;
}

// One stretch of letters into syllables; false when a part matches nothing.
bool compose_stretch(const std::vector<uint8_t>& s, std::string& out)
{
    // Groups are maximal runs of vowels; every non-vowel between them is a consonant shared out as
    // final and initial.
    std::vector<std::pair<size_t, size_t>> groups; // [begin, end) of each vowel group
    for (size_t i = 0; i < s.size();) {
        if (is_vowel(s[i])) {
            size_t j = i;
            while (j < s.size() && is_vowel(s[j]))
                ++j;
            groups.push_back({i, j});
            i = j;
        } else {
            ++i;
        }
    }
    if (groups.empty()) {
        // no vowel: the letters stay as they are
        for (uint8_t l : s)
            append_part(out, &l, 1);
        return true;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        size_t vb = groups[g].first, ve = groups[g].second;
        // Only the first group may start the stretch, and exactly one letter must come before it.
        size_t prev_end = g == 0 ? 0 : groups[g - 1].second;
        // the consonants before the group that belong to it: exactly its initial
        if (vb == 0 || vb - 1 < prev_end || (g == 0 && vb != 1))
            return false;
        // A filler here gives ini 0, which initial_part does not hold, so the syllable comes out
        // as "@@".
        uint8_t initial = s[vb - 1];
        size_t fb = ve;
        // The letter just before the next group is kept as that group's initial; the last group
        // takes every letter to the end. Example: letters g a FILLER n a give groups [1,2) and
        // [4,5); the first final is [2,3), the filler.
        size_t fe = g + 1 < groups.size() ? groups[g + 1].first - 1 : s.size();
        if (fe < fb || fe - fb > 2 || ve - vb > 3)
            return false;
        int v = find_vowel(&s[vb], static_cast<int>(ve - vb));
        int ini = initial == FILLER ? 0 : find_consonant(&initial, 1);
        int fin = fe == fb ? 0 : find_consonant(&s[fb], static_cast<int>(fe - fb));
        if (v < 0 || ini < 0 || fin < 0)
            return false;
        int l = -1, t = -1;
        for (int k = 0; k < 19; ++k)
            if (initial_part[k] == ini)
                l = k;
        for (int k = 0; k < 28; ++k)
            if (final_part[k] == fin)
                t = k;
        uint16_t ks = 0;
        if (l >= 0 && t >= 0) {
            // The Unicode block arithmetic; syllables outside the KS X 1001 table are not in the
            // map and fall through to "@@".
            auto it = unicode_to_ks->find(static_cast<uint16_t>(0xAC00 + (l * 21 + v) * 28 + t));
            if (it != unicode_to_ks->end())
                ks = it->second;
        }
        if (ks) {
            out.push_back(static_cast<char>(ks >> 8));
            out.push_back(static_cast<char>(ks & 0xFF));
        } else {
            out += "@@";
        }
    }
    return true;
}

} // namespace

// Returns 1 on each path shown; an allocation failure ends the engine instead of returning.
uint16_t korean_init()
{
    if (ready)
        return 1;
    unicode_to_ks = new (std::nothrow) std::unordered_map<uint16_t, uint16_t>;
    if (!unicode_to_ks) {
        std::printf("korean_init> allocation error (operator new)\n");
        engine_exit(1);
    }
    // Inverts the table: Unicode syllable to KS X 1001 code.
    for (int i = 0; i < 2350; ++i)
        (*unicode_to_ks)[ks_to_unicode[i]] = korean_syllable_code(i);
    ready = true;
    // Registered once per initialisation, since the early return skips it while ready is set.
    release_hook_register(ReleaseStep::EndKoreanRelease, korean_release);
    return 1;
}

void korean_release()
{
    delete unicode_to_ks;
    unicode_to_ks = nullptr;
    ready = false;
}

int korean_syllable_count()
{
    return 2350;
}

uint16_t korean_syllable_code(int i)
{
    // Example: i = 95 gives lead 0xB0 + 1 = 0xB1 and trail 0xA1 + 1 = 0xA2, so 0xB1A2.
    return static_cast<uint16_t>(((0xB0 + i / 94) << 8) | (0xA1 + i % 94));
}

char* kstr2pts(char* text)
{
    if (!text)
        return nullptr;
    if (!ready)
        korean_init();
    std::string out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    bool ok = true;
    while (*p && ok) {
        // Bytes below 0x80 are copied as single bytes.
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        uint8_t lead = p[0], trail = p[1];
        // Lead rows 0xB0..0xC8 are 25 rows of 94, which is exactly the 2350 entries of the table.
        if (!trail || lead < 0xB0 || lead > 0xC8 || trail < 0xA1 || trail > 0xFE) {
            ok = false;
            break;
        }
        uint16_t u = ks_to_unicode[(lead - 0xB0) * 94 + (trail - 0xA1)];
        int s = u - 0xAC00;
        if (s < 0 || s >= 11172) {
            ok = false;
            break;
        }
        // Example: s = 600 gives l = 600 / 588 = 1, v = 21 % 21 = 0, t = 600 % 28 = 12.
        int l = s / (21 * 28), v = (s / 28) % 21, t = s % 28;
        const uint8_t* ip = consonant_parts[initial_part[l]];
        append_part(out, ip, ip[1] ? 2 : 1);
        append_part(out, vowel_parts[v], 3);
        const uint8_t* fp = consonant_parts[final_part[t]];
        append_part(out, fp, fp[1] ? 2 : 1);
        p += 2;
    }
    // Freed before the result is built, so the caller's text is gone whether or not null is
    // returned.
    std::free(text);
    if (!ok)
        return nullptr;
    char* r = static_cast<char*>(std::malloc(out.size() + 1));
    if (!r) {
        std::printf("kstr2pts> allocation error\n");
        return nullptr;
    }
    std::memcpy(r, out.data(), out.size());
    r[out.size()] = 0;
    return r;
}

char* kpts2sbl(char* text)
{
    if (!text)
        return nullptr;
    if (!ready)
        korean_init();
    // letters as single bytes, runs of ASCII bracketed
    std::vector<uint8_t> work;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        if (*p < 0x80) {
            // Markers keep ASCII runs apart from letters, so a stretch never spans them.
            work.push_back(RUN_OPEN);
            while (*p && *p < 0x80)
                work.push_back(*p++);
            work.push_back(RUN_CLOSE);
        } else if (p[0] == 0xA4 && p[1] >= 0xA1 && p[1] <= FILLER) {
            work.push_back(p[1]);
            p += 2;
        } else {
            // Returns before text is written, so the caller keeps its text unchanged.
            return nullptr;
        }
    }
    std::string out;
    std::vector<uint8_t> stretch;
    // Runs one past the end so that the last stretch is flushed too.
    for (size_t i = 0; i <= work.size(); ++i) {
        if (i == work.size() || work[i] == RUN_OPEN) {
            if (!stretch.empty() && !compose_stretch(stretch, out))
                return nullptr;
            stretch.clear();
            if (i == work.size())
                break;
            // The for loop's ++i steps over RUN_CLOSE after this inner loop stops on it.
            for (++i; i < work.size() && work[i] != RUN_CLOSE; ++i)
                out.push_back(static_cast<char>(work[i]));
            continue;
        }
        stretch.push_back(work[i]);
    }
    // syllables take two bytes for three or more letter bytes, so the result always fits
    std::memcpy(text, out.data(), out.size());
    text[out.size()] = 0;
    return text;
}
