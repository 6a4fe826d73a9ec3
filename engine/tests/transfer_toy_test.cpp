// The toy Urdu grammar of engine/tests/data through the real engine: morvel parses a sentence,
// transfers the parse and, at debug level 3, prints the English structure with the words that
// word choice took for the run's subject categories.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testsupport/testsupport.h"
#include "engine/tests/store_testutil.h"
#include "tools/dictasm.h"

TEST_F(StoreDir, MorvelPrintsTheEnglishStructureOfAnUrduSentence)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    ASSERT_EQ(access(morvel.c_str(), X_OK), 0) << morvel << " is not built";
    DictasmResult r =
        dictasm_build(read_file(std::string(KV_SOURCE_DIR) + "/engine/tests/data/toy_urdu.src"), dir_, "toy");
    ASSERT_TRUE(r.ok) << r.error;
    write_file(dir_ + "/in.txt", "larka kitab parhta\n");
    struct Case {
        const char* categories;
        const char* object;
    } const cases[] = {{"A", "book"}, {"LAW", "register"}, {"MED,LAW", "register"}};
    for (const Case& c : cases) {
        kvtest::RunOptions o;
        o.dir = dir_;
        kvtest::RunResult run = kvtest::run_program(
            {morvel, dictasm_dict_path(dir_, "toy"), "tye", "in.txt", "3", "1", "0", c.categories}, o);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        // Subject, object and verb chosen in English; the structure keeps the parse's roles.
        std::string want = std::string("\nTarget structure:\n[CAT: S, FS: [END: [B: END], OBJ: [FORM: \"") +
                           c.object +
                           "\"], FORM: \"read\", SUBJ: [FORM: \"boy\"], BEG: [B: BEGIN]], TNOD: ANY]\n";
        EXPECT_NE(run.out.find(want), std::string::npos) << c.categories << "\n" << run.out;
        EXPECT_NE(run.out.find("C9 [1-5] S rule S (C1 C8 C7 C5)"), std::string::npos) << run.out;
    }
}
