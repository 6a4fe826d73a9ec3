// Built-ins that move a value of the target structure while transfer runs tell transfer where it
// went: the nodes kept at the old place follow it, and a structure whose shape changed is ordered
// again. The moves here are made by hand, as a built-in would, between two expressions.
#include <tuple>
#include <vector>

#include "engine/dag/dagorder.h"
#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_testutil.h"

namespace
{

const std::string kChoose = "code((call word_choice (p a) (v FORM)))";
// The object's entry marks the structure it runs at.
const std::string kMark = "code((call set_feature (p a) (v NUM) (v PL)))";

// "larka kitab parhta": the boy reads the book.
const char* kTree = "[N1: [TFORM: {{larka}}, FS: #2=[FORM: \"larka\"]], "
                    "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
                    "ROOT: [TFORM: {{parh}}, FS: #1=[FORM: \"parh\", SUBJ: #2, OBJ: #3]]]";

std::vector<std::tuple<int, int, int>> runs; // sweep, element, node
// What the "built-in" does when the clause's expression of sweep 0 is about to run.
enum class Move { None, Wrap, WrapAndReorder, Cycle } move = Move::None;
bool rebuilt = true;

LVNODE* feature(DHNODE* dag, LVNODE* chain, const char* label, UPDNODE*& visible)
{
    LVNODE* l = lv_find(chain, label_id(dictionary(), label));
    int found = 0;
    visible = l ? dag_get_value(*test_chart().dag, dag, l->updptr, found) : nullptr;
    return found ? l : nullptr;
}

// OBJ's structure goes one level down, under a new feature N4 (as wrap_value does): OBJ's visible
// version now holds [N4: <the old structure>].
void wrap_object(DHNODE* sarpdag, bool reorder, bool cycle)
{
    UPDNODE* fs_place = nullptr;
    ASSERT_NE(feature(sarpdag, sarpdag->headlvn, "FS", fs_place), nullptr);
    VALNODE* clause = upd_value(fs_place);
    UPDNODE* obj_place = nullptr;
    ASSERT_NE(feature(sarpdag, val_chain(clause), "OBJ", obj_place), nullptr);
    VALNODE* object = upd_value(obj_place);
    update_bump(*test_chart().dag, 1);
    dag_touch(*test_chart().dag, sarpdag);
    LVNODE* inner = dag_alloc_lvnode(*test_chart().dag, true);
    inner->label = label_id(dictionary(), "N4");
    inner->updptr->valptr = object;
    obj_place->valptr = valnode_make(*test_chart().dag, VT_DAG, 1, reinterpret_cast<uintptr_t>(inner));
    ASSERT_NE(wiring().position_moved, nullptr);
    wiring().position_moved(obj_place, inner->updptr);
    if (cycle) { // the object now holds the clause that holds it
        LVNODE* back = dag_alloc_lvnode(*test_chart().dag, true);
        back->label = label_id(dictionary(), "N3");
        back->updptr->valptr = clause;
        back->lvlink = val_chain(object)->lvlink;
        val_chain(object)->lvlink = back;
    }
    if (reorder || cycle) {
        ASSERT_NE(wiring().elements_rebuild, nullptr);
        rebuilt = wiring().elements_rebuild();
    }
}

void observe(int sweep, int element, int, int node)
{
    runs.emplace_back(sweep, element, node);
    if (sweep == 0 && node == 2 && move != Move::None)
        wrap_object(static_cast<DHNODE*>(test_transfer().Sarpdag), move == Move::WrapAndReorder,
                    move == Move::Cycle);
}

class TransferMoved : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        open_dict(xfer_symbols() +
                  "yW core larka dag:[CAT: N]\nyW core kitab dag:[CAT: N]\nyW core parh dag:[CAT: V]\n"
                  "ye core larka xdag:[FIRE: " +
                  kChoose +
                  ", WORT: <[FORM: \"boy\"]>]\n"
                  "ye core kitab xdag:[FIRE: " +
                  kMark +
                  "]\n"
                  "ye core parh xdag:[FIRE: " +
                  kChoose + ", WORT: <[FORM: \"read\"]>]\n");
        runs.clear();
        rebuilt = true;
        rewire([](EngineWiring& w) { w.transfer_step = observe; });
    }
    void TearDown() override
    {
        move = Move::None;
        XferTest::TearDown();
    }
    // The element and the count of the object node's runs in the sweeps after the first.
    std::pair<int, int> object_runs_later()
    {
        int element = 0, count = 0;
        for (auto [sweep, el, node] : runs)
            if (sweep > 0 && node == 1)
                element = el, ++count;
        return {element, count};
    }
};

} // namespace

TEST_F(TransferMoved, NodesFollowAValueToItsNewPlace)
{
    move = Move::Wrap;
    std::vector<DHNODE*> t = tree(kTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    // The object's entry runs again in every later sweep, inside the moved structure; had its node
    // stayed at OBJ, the mark would land on the wrapper beside N4.
    EXPECT_EQ(show(t.back()), "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], "
                              "OBJ: [N4: [NUM: PL, FORM: \"kitab\"]]]]");
    EXPECT_EQ(object_runs_later(), std::make_pair(4, 5));
}

TEST_F(TransferMoved, AReorderedStructureGivesNodesTheirNewElements)
{
    move = Move::WrapAndReorder;
    std::vector<DHNODE*> t = tree(kTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    EXPECT_TRUE(rebuilt);
    // Elements now: top, clause, SUBJ and the wrapper at level 2, the object below the wrapper.
    EXPECT_EQ(object_runs_later(), std::make_pair(5, 5));
    EXPECT_EQ(show(t.back()), "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], "
                              "OBJ: [N4: [NUM: PL, FORM: \"kitab\"]]]]");
}

TEST_F(TransferMoved, AStructureThatCannotBeOrderedRunsNothingMore)
{
    move = Move::Cycle;
    std::vector<DHNODE*> t = tree(kTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(object_runs_later(), std::make_pair(0, 0));
    for (auto [sweep, el, node] : runs)
        EXPECT_EQ(sweep, 0) << el << " " << node;
}

namespace
{

// The verb's entry moves the object with a structure built-in once (DONE marks that it ran) and
// then adds N3 to it at its new place; the object's entry, in every sweep, marks the structure it
// is kept at and renames an N3 it sees there to LAW. A node left behind would leave N3 in place
// and its marks on the old place.
const std::string kMarkMoved = "code((and (call set_feature (p a) (v NUM) (v PL)) "
                               "(call move_feature (p a) (v N3) (v LAW))))";

struct BuiltinMove {
    const char* name;
    const char* clause; // the clause's features besides FORM and SUBJ
    const char* call;
    const char* moved_to; // the path to the object's new place, when one reaches it
    const char* after;    // the clause after transfer
    int element_before;   // the object's element in the first sweep
    int element;          // and in the later ones
};

class TransferBuiltinMoves : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        runs.clear();
        rewire([](EngineWiring& w) { w.transfer_step = observe; });
    }
    void open_with(const BuiltinMove& r)
    {
        std::string then =
            *r.moved_to ? std::string(" (and (call set_feature (p a ") + r.moved_to + ") (v N3) (v SG))"
                        : " (and (call always_true)";
        std::string fire = "code((and (call list_length_is (p a) (v DONE) (v ^0)) (and " +
                           std::string(r.call) + then + " (call set_feature (p a) (v DONE) (v <PL>))))))";
        open_dict(xfer_symbols({"DONE"}) +
                  "yW core larka dag:[CAT: N]\nyW core kitab dag:[CAT: N]\n"
                  "yW core parh dag:[CAT: V]\n"
                  "ye core kitab xdag:[FIRE: " +
                  kMarkMoved +
                  "]\n"
                  "ye core parh xdag:[FIRE: " +
                  fire + "]\n");
    }
};

} // namespace

TEST_F(TransferBuiltinMoves, TheMovedObjectKeepsItsExpressions)
{
    const BuiltinMove rows[] = {
        {"wrap_value", "OBJ: #3", "(call wrap_value (p a OBJ) (v N4))", "OBJ N4",
         "[DONE: <PL>, FORM: \"parh\", SUBJ: [FORM: \"larka\"], OBJ: [N4: [LAW: SG, NUM: PL, FORM: "
         "\"kitab\"]]]",
         4, 4},
        // The lifted object is ordered again one level up.
        {"lift_feature", "OBJ: [N4: #3]", "(call lift_feature (p a) (v OBJ))", "N4",
         "[DONE: <PL>, N4: [LAW: SG, NUM: PL, FORM: \"kitab\"], FORM: \"parh\", SUBJ: [FORM: \"larka\"], "
         "OBJ: DELETE]",
         5, 3},
        {"merge_into", "OBJ: #3, N4: [N1: MED]", "(call merge_into (p a OBJ) (p a N4))", "N4",
         "[DONE: <PL>, FORM: \"parh\", SUBJ: [FORM: \"larka\"], OBJ: DELETE, "
         "N4: [LAW: SG, FORM: \"kitab\", NUM: PL, N1: MED]]",
         4, 4},
        {"push_into_list", "OBJ: #3, N4: <[FORM: \"kalam\"]>", "(call push_into_list (p a OBJ) (p a N4))", "",
         "[DONE: <PL>, FORM: \"parh\", SUBJ: [FORM: \"larka\"], OBJ: DELETE, "
         "N4: <[NUM: PL, FORM: \"kitab\"] [FORM: \"kalam\"]>]",
         4, 4},
        {"take_from_list", "OBJ: ANY, N4: <#3>",
         "(call take_from_list (p a N4) (v [FORM: \"kitab\"]) (p a OBJ))", "OBJ",
         "[DONE: <PL>, FORM: \"parh\", SUBJ: [FORM: \"larka\"], OBJ: [LAW: SG, NUM: PL, FORM: \"kitab\"], "
         "N4: <DELETE>]",
         4, 4},
    };
    for (const BuiltinMove& r : rows) {
        SCOPED_TRACE(r.name);
        runs.clear();
        open_with(r);
        std::string text = std::string("[N1: [TFORM: {{larka}}, FS: #2=[FORM: \"larka\"]], "
                                       "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
                                       "ROOT: [TFORM: {{parh}}, FS: #1=[FORM: \"parh\", SUBJ: #2, ") +
                           r.clause + "]]]";
        std::vector<DHNODE*> t = tree(text, {"N1", "N2", "ROOT"});
        ASSERT_EQ(transfer(t), 1);
        EXPECT_EQ(show(t.back()), std::string("[TFORM: parh, FS: ") + r.after + "]");
        int count = 0;
        for (auto [sweep, el, node] : runs)
            if (node == 1) {
                EXPECT_EQ(el, sweep == 0 ? r.element_before : r.element) << "sweep " << sweep;
                ++count;
            }
        EXPECT_EQ(count, 6);
    }
}
