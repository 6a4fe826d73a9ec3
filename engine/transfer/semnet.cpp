/*
 * Keeps one class network as a fixed-size byte block shared by the process. The block is loaded
 * from the dictionary's SemSpace record at the first class lookup, or made with ANYTHING alone
 * when that record is missing, empty or too long. A semnode is a node's byte offset: +0 holds its
 * parents list, +4 its children, +8 its name's offset, and +12/+16 the previous/next node in name
 * order. A list cell holds a node at +0 and the next cell at +4. Lookup walks the name chain from
 * the node whose offset is at 8, isa walks parent lists, and semnet_image_encode writes such a
 * block from text.
 */
#include "engine/transfer/semnet.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "engine/base/byte_cursor.h"
#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"
#include "engine/transfer/transfer.h"

namespace
{

// The dictionary's network, a table loaded once and only read after; empty: not loaded.
std::vector<uint8_t> block;

// An offset too near the end reads as 0 rather than past the block.
uint32_t rd(uint32_t off)
{
    if (off > SEMSPACE_BLOCK - 4)
        return 0;
    return le32(block.data() + off);
}
void wr(std::vector<uint8_t>& b, uint32_t off, uint32_t v)
{
    put_le32(b.data() + off, v);
}

bool node_ok(uint32_t n)
{
    return n >= SEMSPACE_HEADER && n <= SEMSPACE_BLOCK - SEMNODE_SIZE;
}
bool link_ok(uint32_t l)
{
    return l >= SEMSPACE_HEADER && l <= SEMSPACE_BLOCK - SEMLINK_SIZE;
}
// A name as a view bounded by the block (a name without NUL ends at the block's end).
std::string_view name_at(uint32_t off)
{
    if (off < SEMSPACE_HEADER || off >= SEMSPACE_BLOCK)
        return {};
    const char* p = reinterpret_cast<const char*>(block.data() + off);
    return {p, strnlen(p, SEMSPACE_BLOCK - off)};
}

// No list in a well-formed image is longer than the block has cells.
constexpr uint32_t kMaxSteps = SEMSPACE_BLOCK / SEMLINK_SIZE;

// A one-class image in the encoder's layout: total 48, first node at 16, whose name field points
// at ANYTHING at 36.
void fresh()
{
    block.assign(SEMSPACE_BLOCK, 0);
    wr(block, 4, 48);
    wr(block, 8, 16);
    wr(block, 16 + 8, 36);
    std::memcpy(block.data() + 36, "ANYTHING", 8);
}

void release()
{
    semspace_free();
}

// Depth-first over the parent lists. Every node and every link cell is taken at most once, so an
// image whose lists or parents loop costs at most one pass over the block.
int isa(semnode a, semnode b)
{
    // Link cells go into seen with the top bit set, so a cell and a node at the same offset stay
    // apart. A node counts as being itself.
    std::unordered_set<uint32_t> seen{a};
    std::vector<semnode> todo{a};
    while (!todo.empty()) {
        semnode n = todo.back();
        todo.pop_back();
        if (n == b)
            return 1;
        for (uint32_t l = rd(n); link_ok(l) && seen.insert(l | 0x80000000u).second; l = rd(l + 4)) {
            semnode p = rd(l);
            if (node_ok(p) && seen.insert(p).second)
                todo.push_back(p);
        }
    }
    return 0;
}

} // namespace

void semspace_load(Dictionary& dict)
{
    DICTREC* r = dict.hread_key(make_dictyp('0', 'Z'), "SemSpace", LEVEL_THREAD);
    semspace_load_image(r ? r->data : nullptr, r ? r->len : 0);
    // Registered at each load, so the block is dropped at the FrehpsFreeit step and loaded again
    // at the next lookup.
    release_hook_register(ReleaseStep::FrehpsFreeit, release);
}

void semspace_load_image(const uint8_t* data, size_t len)
{
    block.assign(SEMSPACE_BLOCK, 0);
    // A shorter image is zero-padded; a null, empty or over-long one becomes the ANYTHING-only
    // network.
    if (data && len >= 1 && len <= SEMSPACE_BLOCK)
        std::memcpy(block.data(), data, len);
    else
        fresh();
}

void semspace_free()
{
    std::vector<uint8_t>().swap(block);
}

bool semspace_loaded()
{
    return !block.empty();
}

semnode semnode_find(Dictionary& dict, const char* name)
{
    if (block.empty())
        semspace_load(dict);
    if (!name)
        return 0;
    std::string_view want(name);
    uint32_t n = rd(8);
    // The chain is in byte-wise name order, so the scan stops at the first greater name; kMaxSteps
    // bounds it on a looping image.
    for (uint32_t steps = 0; node_ok(n) && steps < kMaxSteps; ++steps, n = rd(n + 16)) {
        std::string_view have = name_at(rd(n + 8));
        int c = have.compare(want); // string_view compares bytes as unsigned char
        if (c == 0)
            return n;
        if (c > 0)
            return 0;
    }
    return 0;
}

int semnode_isa(semnode a, semnode b)
{
    if (block.empty() || !node_ok(a) || !node_ok(b))
        return 0;
    return isa(a, b);
}

std::string semnode_name(semnode n)
{
    if (block.empty() || !node_ok(n))
        return {};
    return std::string(name_at(rd(n + 8)));
}

// Items end at ';' or a newline. Each is one class name, optionally followed by '<' and its parent
// names, with words split on spaces, tabs and CRs. A parent never declared becomes a class too,
// and a class without parents gets ANYTHING, so every class reaches the root unless a cycle stops
// it.
bool semnet_image_encode(std::string_view text, std::vector<uint8_t>& out, std::string& err)
{
    std::map<std::string, std::vector<std::string>> parents; // sorted by name, byte-wise
    std::set<std::string> declared;
    parents["ANYTHING"];
    auto words = [](std::string_view s) {
        std::vector<std::string> w;
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
                ++i;
            size_t j = i;
            while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r')
                ++j;
            if (j > i)
                w.emplace_back(s.substr(i, j - i));
            i = j;
        }
        return w;
    };
    size_t pos = 0;
    // <= lets the text after the last separator form an item; empty items are skipped.
    while (pos <= text.size()) {
        size_t end = text.find_first_of(";\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(pos, end - pos);
        pos = end + 1;
        size_t lt = item.find('<');
        std::vector<std::string> head = words(item.substr(0, lt));
        std::vector<std::string> ps =
            lt == std::string_view::npos ? std::vector<std::string>{} : words(item.substr(lt + 1));
        if (head.empty() && ps.empty())
            continue;
        if (head.size() != 1) {
            err = "semnet: one class name before '<' expected in \"" + std::string(item) + "\"";
            return false;
        }
        const std::string& name = head[0];
        if (!declared.insert(name).second) {
            err = "semnet: class " + name + " declared twice";
            return false;
        }
        if (name == "ANYTHING" && !ps.empty()) {
            err = "semnet: ANYTHING is the root and has no parents";
            return false;
        }
        auto& mine = parents[name];
        for (auto& p : ps) {
            if (std::find(mine.begin(), mine.end(), p) == mine.end())
                mine.push_back(p);
            parents[p];
        }
    }
    for (auto& [name, ps] : parents)
        if (ps.empty() && name != "ANYTHING")
            ps.push_back("ANYTHING");
    // Reject cycles: every class must reach the root.
    std::map<std::string, int> state; // 1 on the path, 2 done
    // Depth-first; meeting a class still on the path means a cycle.
    std::function<bool(const std::string&)> visit = [&](const std::string& n) {
        int& s = state[n];
        if (s == 1)
            return false;
        if (s == 2)
            return true;
        s = 1;
        for (auto& p : parents[n])
            if (!visit(p))
                return false;
        state[n] = 2;
        return true;
    };
    for (auto& [name, ps] : parents)
        if (!visit(name)) {
            err = "semnet: class " + name + " is its own ancestor";
            return false;
        }
    // Nodes come in name order from SEMSPACE_HEADER, then two cells per parent link (on the
    // child's parents list and the parent's children list), then each name with its NUL, padded to
    // 4 bytes. DOG takes 4 bytes and ANIMAL 8.
    std::map<std::string, uint32_t> at;
    uint32_t off = SEMSPACE_HEADER;
    for (auto& [name, ps] : parents) {
        at[name] = off;
        off += SEMNODE_SIZE;
    }
    size_t links = 0;
    for (auto& [name, ps] : parents)
        links += 2 * ps.size();
    uint32_t link_off = off;
    uint32_t name_off = off + uint32_t(links) * SEMLINK_SIZE;
    size_t total = name_off;
    for (auto& [name, ps] : parents)
        total += (name.size() + 1 + 3) / 4 * 4;
    if (total > SEMSPACE_BLOCK) {
        err = "semnet: the network needs " + std::to_string(total) + " bytes; the image holds " +
              std::to_string(SEMSPACE_BLOCK);
        return false;
    }
    // Zero-filled, so list heads start empty and the first node's previous and the last node's
    // next stay 0.
    out.assign(total, 0);
    wr(out, 4, uint32_t(total));
    wr(out, 8, SEMSPACE_HEADER);
    // Lists are built by pushing to the front, so push in reverse to keep declaration order.
    auto push = [&](uint32_t head_field, uint32_t node) {
        uint32_t cell = link_off;
        link_off += SEMLINK_SIZE;
        uint32_t first = le32(out.data() + head_field);
        wr(out, cell, node);
        wr(out, cell + 4, first);
        wr(out, head_field, cell);
    };
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) {
            push(at[it->first], at[*p]);     // parents of it
            push(at[*p] + 4, at[it->first]); // children of p
        }
    uint32_t prev = 0;
    for (auto& [name, ps] : parents) {
        uint32_t n = at[name];
        wr(out, n + 8, name_off);
        std::memcpy(out.data() + name_off, name.data(), name.size());
        name_off += uint32_t((name.size() + 1 + 3) / 4 * 4);
        wr(out, n + 12, prev);
        if (prev)
            wr(out, prev + 16, n);
        prev = n;
    }
    return true;
}
