// kfstool as an operator meets it: killed at any of its writes, or held before it takes its lock
// while another writer replaces the files, and the reader and writer that come next.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "engine/store/kfs.h"

namespace
{

std::string kfstool()
{
    return std::string(KV_BINARY_DIR) + "/tools/kfstool";
}

kvtest::RunResult run(const std::vector<std::string>& argv, std::vector<std::string> env = {})
{
    kvtest::RunOptions o;
    o.env = std::move(env);
    o.stderr_mode = kvtest::Stderr::separate;
    return kvtest::run_program(argv, o);
}

// The environment that preloads the call counter into a tool (the sanitizers' runtime then is not
// the first library, which they accept when told).
std::vector<std::string> preloaded(std::vector<std::string> env)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    env.push_back(std::string("LD_PRELOAD=") + KV_STOP_AT_CALL);
    return env;
}

// kfstool list's lines: record id and the first two fields.
struct Listed {
    std::string key, value;
};
std::map<uint32_t, Listed> parse_list(const std::string& out)
{
    std::map<uint32_t, Listed> recs;
    static const std::regex line(R"re(rid=0x([0-9a-f]{8}) member=\d+ 1="([^"]*)" 2="([^"]*)")re");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        uint32_t rid = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
        EXPECT_EQ(recs.count(rid), 0u) << "record id listed twice: " << (*it)[0].str();
        recs[rid] = {(*it)[2].str(), (*it)[3].str()};
    }
    return recs;
}

uint32_t stored_rid(const std::string& out)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex("stored rid=0x([0-9a-f]{8})"))
               ? uint32_t(std::stoul(m[1].str(), nullptr, 16))
               : 0;
}

// A put killed before any one of its writes leaves a file the next writer takes over: that writer's
// own record goes where no other record lies and gets an id of its own, and every record reads back
// whole, the killed one as it was before or as it was put.
TEST(KfstoolKilled, APutKilledAtAnyWriteIsFinishedOrUndoneByTheNextWriter)
{
    const std::string grown(300, 'n'), kept(300, 'o');
    struct Case {
        const char* what;
        const char* before; // key7's value before the put, null: none
        std::string put;
    } cases[] = {
        {"a record grown into a new slot", "old", grown},
        {"a new key", nullptr, "new"},
        {"a record rewritten in its own slot", kept.c_str(), "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool finished = false;
        for (int at = 1; at < 64 && !finished; ++at) {
            SCOPED_TRACE("killed before call " + std::to_string(at));
            kvtest::TempDir dir("kfstool_killed");
            const std::string fs = dir.file("t.mas");
            ASSERT_EQ(run({kfstool(), "create", fs, "Words:100:40:1"}).exit_code, 0);
            std::map<std::string, std::string> want;
            for (int i = 1; i <= 5; ++i)
                want["k" + std::to_string(i)] = "v" + std::to_string(i);
            if (c.before)
                want["key7"] = c.before;
            for (const auto& [k, v] : want)
                ASSERT_EQ(run({kfstool(), "put", fs, "1", "text:" + k, "text:" + v}).exit_code, 0) << k;

            kvtest::RunResult killed = run({kfstool(), "put", fs, "1", "text:key7", "text:" + c.put},
                                           preloaded({"KV_STOP_AT=" + std::to_string(at)}));
            if (killed.signal == 0) {
                ASSERT_EQ(killed.exit_code, 0) << killed.out << killed.err;
                ASSERT_GT(at, 3) << "the counter saw the put's writes";
                finished = true;
            } else {
                ASSERT_EQ(killed.signal, SIGKILL);
            }

            kvtest::RunResult next = run({kfstool(), "put", fs, "1", "text:zz", "text:zz"});
            ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
            uint32_t zz = stored_rid(next.out);
            ASSERT_NE(zz, 0u) << next.out;

            kvtest::RunResult list = run({kfstool(), "list", fs});
            EXPECT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(list.err, "");
            std::map<uint32_t, Listed> recs = parse_list(list.out);
            std::map<std::string, std::string> seen;
            for (const auto& [rid, r] : recs) {
                EXPECT_EQ(seen.count(r.key), 0u) << r.key << " listed twice";
                seen[r.key] = r.value;
            }
            EXPECT_EQ(recs.count(zz) ? recs[zz].key : "", "zz") << "the id the next writer handed out";
            EXPECT_EQ(seen["zz"], "zz");
            for (const auto& [k, v] : want)
                EXPECT_EQ(seen[k], k == "key7" ? seen[k] : v) << k;
            kvtest::RunResult get = run({kfstool(), "kget", fs, "1", "text:key7"});
            if (seen.count("key7")) {
                EXPECT_TRUE(seen["key7"] == c.put || (c.before && seen["key7"] == c.before)) << seen["key7"];
                EXPECT_EQ(get.exit_code, 0) << get.err;
                EXPECT_NE(get.out.find("2=\"" + seen["key7"] + "\""), std::string::npos) << get.out;
            } else {
                EXPECT_EQ(c.before, nullptr) << "a record that was there is gone";
                EXPECT_EQ(get.exit_code, 1) << get.out << get.err;
                EXPECT_NE(get.err.find("no record"), std::string::npos) << get.err;
            }
            if (finished) {
                EXPECT_EQ(seen["key7"], c.put);
            }
            // And the writer after that finds nothing left to take over.
            kvtest::RunResult third = run({kfstool(), "put", fs, "1", "text:k1", "text:again"});
            EXPECT_EQ(third.exit_code, 0) << third.err;
            EXPECT_EQ(run({kfstool(), "list", fs}).exit_code, 0);
        }
        EXPECT_TRUE(finished) << "a put ends within 63 calls";
    }
}

} // namespace
