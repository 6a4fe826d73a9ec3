// The semantic network: lookups and kind-of tests over images written by dictasm, and images
// that would loop or point outside the block.
#include <cstring>
#include <string>

#include "engine/transfer/semnet.h"
#include "engine/tests/transfer_testutil.h"

namespace
{

// The fixture frees the network both before and after each test, so that no test sees a network
// loaded from an earlier test's dictionary.
class Semnet : public XferDict
{
  protected:
    void SetUp() override
    {
        XferDict::SetUp();
        semspace_free();
    }
    void TearDown() override
    {
        semspace_free();
        XferDict::TearDown();
    }
};

// Names are separated by ';' and "X < P Q" gives X the parents P and Q, so DOG has two parents and
// PUPPY reaches PET only through DOG.
const char* kNet = "0Z core SemSpace semnet:ANIMAL; DOG < ANIMAL PET; PET; PLANT; ROSE < PLANT; "
                   "PUPPY < DOG\n";

TEST_F(Semnet, WithoutRecordOnlyTheRootExists)
{
    // A dictionary with no SemSpace record still gives a network holding only the root ANYTHING,
    // found at 16. Zero is the not-found value, and no node is kind of zero.
    open_dict("0S core X\n");
    semnode root = semnode_find(dictionary(), "ANYTHING");
    ASSERT_NE(root, 0u);
    EXPECT_EQ(root, 16u);
    EXPECT_EQ(semnode_name(root), "ANYTHING");
    EXPECT_EQ(semnode_find(dictionary(), "ANIMAL"), 0u);
    EXPECT_EQ(semnode_isa(root, root), 1);
    EXPECT_EQ(semnode_isa(root, 0), 0);
}

TEST_F(Semnet, KindOfFollowsEveryParent)
{
    open_dict(kNet);
    struct Case {
        const char* a;
        const char* b;
        int isa;
    } cases[] = {
        {"DOG", "DOG", 1},        {"DOG", "ANIMAL", 1},  {"DOG", "PET", 1},    {"PUPPY", "PET", 1},
        {"PUPPY", "ANYTHING", 1}, {"ROSE", "ANIMAL", 0}, {"ANIMAL", "DOG", 0}, {"PET", "ANIMAL", 0},
    };
    // The cases check kind-of in both directions: ANIMAL is not a DOG, and PET, although it is
    // DOG's parent, is not an ANIMAL, so the test follows parents upward only.
    for (const Case& c : cases) {
        semnode a = semnode_find(dictionary(), c.a), b = semnode_find(dictionary(), c.b);
        ASSERT_NE(a, 0u) << c.a;
        ASSERT_NE(b, 0u) << c.b;
        EXPECT_EQ(semnode_isa(a, b), c.isa) << c.a << " isa " << c.b;
    }
}

TEST_F(Semnet, UnknownNamesStopEarly)
{
    open_dict(kNet);
    // Neither the empty name nor lowercase "dog" is found, so lookup matches names exactly, case
    // included.
    for (const char* n : {"AARDVARK", "CAT", "ZEBRA", "", "dog"})
        EXPECT_EQ(semnode_find(dictionary(), n), 0u) << n;
    // A lookup that fails gives 0, and asking whether 0 is kind of the root answers 0 rather than
    // failing.
    EXPECT_EQ(semnode_isa(semnode_find(dictionary(), "CAT"), semnode_find(dictionary(), "ANYTHING")), 0);
}

TEST_F(Semnet, LoadedOnceAndFreedAtTheEndOfTheRun)
{
    open_dict(kNet);
    ASSERT_NE(semnode_find(dictionary(), "DOG"), 0u);
    EXPECT_TRUE(semspace_loaded());
    // With a last argument of 0, FREHPS keeps the network; with 1 it frees it, as at the end of a
    // run.
    FREHPS(test_chart().dag->arena, 0, 0);
    EXPECT_TRUE(semspace_loaded()) << "the network lives for the run, not the sentence";
    FREHPS(test_chart().dag->arena, 0, 1);
    EXPECT_FALSE(semspace_loaded());
}

// Images that loop or point anywhere: lookups answer and end.
TEST_F(Semnet, MalformedImagesNeitherCrashNorHang)
{
    // Node at 16 whose next is itself and whose one parent cell (36) loops to itself; name "B".
    const std::string looping = "0Z core SemSpace hex:"
                                "00000000 30000000 10000000 00000000 "
                                "24000000 00000000 2C000000 00000000 10000000 "
                                "10000000 24000000 "
                                "42000000 00000000\n";
    // Offsets beyond the block.
    const std::string wild = "0Z core SemSpace hex:"
                             "00000000 20000000 10000000 00000000 "
                             "FFFFFF7F F0FF0000 FFFFFFFF 00000000 F07F0000\n";
    // The network is freed before each open, because a network that is already loaded would answer
    // in place of the new image.
    for (const std::string& src : {looping, wild}) {
        semspace_free();
        open_dict(src);
        semnode b = semnode_find(dictionary(), "B");
        EXPECT_EQ(semnode_find(dictionary(), "C"), 0u);
        EXPECT_EQ(semnode_find(dictionary(), "A"), 0u);
        // Whether B is found depends on the image, so B is queried only when the lookup returns a
        // node.
        if (b) {
            EXPECT_EQ(semnode_isa(b, 16 + 20), 0);
        }
        EXPECT_EQ(semnode_isa(16, 4000), 0);
    }
}

TEST_F(Semnet, EmptyOrOversizedRecordGivesTheFreshNetwork)
{
    // One record is empty. The other holds 2*(SEMSPACE_BLOCK+1) hex digits, which is one byte more
    // than the block. Both records give the fresh network, which holds only the root.
    for (const std::string& src :
         {std::string("0Z core SemSpace\n"),
          "0Z core SemSpace hex:" + std::string(2 * (SEMSPACE_BLOCK + 1), '4') + "\n"}) {
        semspace_free();
        open_dict(src);
        EXPECT_EQ(semnode_find(dictionary(), "ANYTHING"), 16u);
    }
}

TEST(SemnetWriter, RefusesWhatCannotBeAnImage)
{
    std::vector<uint8_t> out;
    std::string err;
    // Each of these three texts is refused, but only the first text's error message is checked.
    EXPECT_FALSE(semnet_image_encode("A < B; B < A", out, err));
    EXPECT_NE(err.find("own ancestor"), std::string::npos) << err;
    EXPECT_FALSE(semnet_image_encode("A; A < B", out, err));
    EXPECT_FALSE(semnet_image_encode("ANYTHING < A", out, err));
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "C" + std::to_string(i) + ";";
    // With 2000 names the image becomes too large, and the message names the limit.
    EXPECT_FALSE(semnet_image_encode(big, out, err));
    EXPECT_NE(err.find("32754"), std::string::npos) << err;
}

TEST(SemnetWriter, FreshRootLayoutMatchesTheEmptyText)
{
    std::vector<uint8_t> out;
    std::string err;
    // Empty text encodes to a 48-byte image, which is compared byte for byte with the fresh root
    // layout.
    ASSERT_TRUE(semnet_image_encode("", out, err)) << err;
    std::vector<uint8_t> want(48, 0);
    want[4] = 48;
    want[8] = 16;
    want[24] = 36;
    std::memcpy(want.data() + 36, "ANYTHING", 8);
    EXPECT_EQ(out, want);
}

} // namespace
