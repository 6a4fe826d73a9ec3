// What the pair's text tests share: reading the texts, the installed settings and the score.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ye
{

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines without their CR; a last line without a line end counts.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// The engine's settings as the installed system runs it: "Parms" of the pair in UR-EN.din (the
// file `cmake --install` puts beside the dictionary), with the debug units at `units`; "" when
// the file gives none.
inline std::string installed_parms(const std::string& din_path, char units)
{
    std::istringstream din(read_file(din_path));
    std::string line, section, parms;
    while (std::getline(din, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            section = line;
        else if (section == "[vada:ye]" && line.rfind("Parms", 0) == 0 && line.find('=') != std::string::npos)
            parms = line.substr(line.find_first_not_of(" =", line.find('=')));
    }
    if (parms.empty())
        return std::string();
    parms.back() = units;
    return parms;
}

// Character n-grams (1 to 4) of the two texts, precision and recall averaged over n, F1.
inline double char_fscore(const std::vector<std::string>& hyp, const std::vector<std::string>& ref)
{
    double p_sum = 0, r_sum = 0;
    int orders = 0;
    for (size_t n = 1; n <= 4; ++n) {
        std::map<std::string, long> h, r;
        for (const std::string& s : hyp)
            for (size_t i = 0; i + n <= s.size(); ++i)
                ++h[s.substr(i, n)];
        for (const std::string& s : ref)
            for (size_t i = 0; i + n <= s.size(); ++i)
                ++r[s.substr(i, n)];
        long common = 0, nh = 0, nr = 0;
        for (auto& [g, c] : h) {
            nh += c;
            auto it = r.find(g);
            if (it != r.end())
                common += std::min(c, it->second);
        }
        for (auto& [g, c] : r)
            nr += c;
        if (!nh || !nr)
            continue;
        p_sum += double(common) / double(nh);
        r_sum += double(common) / double(nr);
        ++orders;
    }
    if (!orders)
        return 0;
    double p = p_sum / orders, r = r_sum / orders;
    return p + r > 0 ? 200 * p * r / (p + r) : 0;
}

// chrF2 over the whole set: character n-grams of 1 to 6 code points with the spaces left out,
// matches summed over the lines per order, precision and recall averaged over the orders both
// sides reach, and recall weighted twice (beta 2). In percent.
inline double chrf2(const std::vector<std::string>& hyp, const std::vector<std::string>& ref)
{
    constexpr size_t kOrders = 6;
    auto points = [](const std::string& s) {
        std::vector<std::string> out;
        for (size_t i = 0; i < s.size();) {
            size_t n = 1;
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0xF0)
                n = 4;
            else if (c >= 0xE0)
                n = 3;
            else if (c >= 0xC0)
                n = 2;
            if (c != ' ')
                out.push_back(s.substr(i, n));
            i += n;
        }
        return out;
    };
    auto grams = [](const std::vector<std::string>& cps, size_t n) {
        std::map<std::string, long> out;
        for (size_t i = 0; i + n <= cps.size(); ++i) {
            std::string g;
            for (size_t k = i; k < i + n; ++k)
                g += cps[k];
            ++out[g];
        }
        return out;
    };
    double common[kOrders] = {}, nh[kOrders] = {}, nr[kOrders] = {};
    for (size_t line = 0; line < ref.size(); ++line) {
        const std::vector<std::string> h = points(line < hyp.size() ? hyp[line] : std::string()),
                                       r = points(ref[line]);
        for (size_t n = 1; n <= kOrders; ++n) {
            std::map<std::string, long> hg = grams(h, n), rg = grams(r, n);
            for (auto& [g, c] : hg) {
                nh[n - 1] += double(c);
                auto it = rg.find(g);
                if (it != rg.end())
                    common[n - 1] += double(std::min(c, it->second));
            }
            for (auto& [g, c] : rg)
                nr[n - 1] += double(c);
        }
    }
    // Orders that neither side is long enough for say nothing.
    double p = 0, r = 0;
    int orders = 0;
    for (size_t n = 0; n < kOrders; ++n)
        if (nh[n] > 0 && nr[n] > 0) {
            p += common[n] / nh[n];
            r += common[n] / nr[n];
            ++orders;
        }
    if (!orders)
        return 0;
    p /= orders;
    r /= orders;
    return p + r > 0 ? 100 * 5 * p * r / (4 * p + r) : 0;
}

} // namespace ye
