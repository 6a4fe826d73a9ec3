/*
 * Tests the COM-style server layer: reference-counted worker threads that run a procedure and
 * signal when they end, scanning and browsing workers that pull text from a source and push it to
 * a sink, object creation by ProgID or CLSID through the registration and the module's class
 * factories, the in-memory source and sink, and the engine object's early and late bound members.
 * Worker tests take an extra AddRef before handing a thread to a ThreadRef, so the state can still
 * be read after the worker has dropped its own reference. Tests that touch ExeModule reset the
 * singleton first, because its lock count and stopping flag persist from test to test.
 * Registration tests point the registry and data folders at a fresh temporary directory through
 * environment variables and remove that directory at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/com/create_object.h"
#include "server/com/engine_object.h"
#include "server/com/memory_pair.h"
#include "server/com/objmodel.h"
#include "server/com/registration.h"
#include "server/com/runs.h"
#include "server/com/threads.h"
#include "server/support/exceptions.h"
#include "server/support/text.h"
#include "server/tests/com_fakes.h"
#include "server/tests/engine_fixture.h"

namespace telvane::com
{
namespace
{

// Converts with code page 65001 so results can be compared with narrow UTF-8 literals.
std::string Utf8(std::u16string_view s)
{
    return WideToNarrow(s, 65001);
}

// ---- Threads ----

// Set when the thread that ran the procedure has ended, after all the procedure did.
struct ThreadEnd {
    AutoResetEvent* ended = nullptr;
    ~ThreadEnd()
    {
        if (ended)
            ended->Set();
    }
};
// Each worker thread gets its own instance, armed by Run, and its destructor fires when that
// thread exits. A thread that never sets ended leaves it null, so nothing is signalled.
thread_local ThreadEnd threadEnd;

// Two minutes is a generous bound so a slow machine does not fail a wait that should succeed;
// reaching it means the worker never ended.
constexpr uint32_t kLongWaitMs = 120000;

// A worker whose Run can be held back through mayFinish and can end by throwing, and that reports
// its own destruction through deleted.
class ScriptedThread : public OLECallThread
{
  public:
    ScriptedThread(bool raise, std::atomic<bool>* deleted, AutoResetEvent* ended = nullptr)
        : OLECallThread(kInfinite), raise_(raise), deleted_(deleted), ended_(ended)
    {
    }
    // Flags the test's atomic so the test can tell exactly when the last reference went; the
    // atomic must outlive the object.
    ~ScriptedThread() override { *deleted_ = true; }
    // A test clears this to keep Run spinning, so the waiter can drop its reference while the
    // worker is still inside Run.
    std::atomic<bool> mayFinish{true};

  protected:
    void Run() override
    {
        // Arms this thread's ThreadEnd before anything can throw, so the event is set on both the
        // normal path and the raising path.
        threadEnd.ended = ended_;
        // Polls once a millisecond on the atomic until the test allows Run to finish.
        while (!mayFinish)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (raise_)
            throw std::runtime_error("run failed");
    }

  private:
    bool raise_;
    std::atomic<bool>* deleted_;
    AutoResetEvent* ended_;
};

// Observes the state the procedure leaves by holding a reference past the end.
TEST(Threads, RunEndsInStateTwoOrThreeAndAlwaysSignals)
{
    // Both outcomes are checked: a normal return is expected to leave state 2 and a thrown
    // exception state 3, and ended is set either way.
    for (bool raise : {false, true}) {
        std::atomic<bool> deleted{false};
        AutoResetEvent ended;
        auto* t = new ScriptedThread(raise, &deleted, &ended);
        t->AddRef(); // kept by the test to read the state afterwards
        {
            // Dropping the ThreadRef at the end of this scope still leaves the test's extra
            // reference, so State can be read after the worker has ended.
            ThreadRef ref(t);
            t->WaitPumpingMessages();
        }
        // Waiting on ended, and not only on WaitPumpingMessages, makes sure the worker thread has
        // fully exited before state and deletion are checked.
        ASSERT_TRUE(ended.Wait(kLongWaitMs));
        EXPECT_EQ(t->State(), raise ? 3 : 2);
        // Still alive only because of the test's own AddRef.
        EXPECT_FALSE(deleted);
        t->Release(); // the last reference
        EXPECT_TRUE(deleted);
    }
}

TEST(Threads, EitherSideMayDropTheLastReference)
{
    // Waiter first: the worker is still inside Run when the ThreadRef goes.
    std::atomic<bool> deleted{false};
    AutoResetEvent ended;
    auto* t = new ScriptedThread(false, &deleted, &ended);
    // Keeps the worker inside Run so that the ThreadRef below is dropped first.
    t->mayFinish = false;
    {
        // With no wait, this scope drops the waiter's reference while Run is still spinning.
        ThreadRef ref(t);
    }
    // The worker's own reference still holds the object.
    EXPECT_FALSE(deleted);
    t->mayFinish = true;
    ASSERT_TRUE(ended.Wait(kLongWaitMs));
    // Once Run returns, the worker's release is the last one and deletes the object before its
    // thread-local event fires.
    EXPECT_TRUE(deleted);

    // Worker first: the object survives until the waiter lets go.
    std::atomic<bool> deleted2{false};
    AutoResetEvent ended2;
    auto* t2 = new ScriptedThread(false, &deleted2, &ended2);
    // Held in a unique_ptr so the test chooses when the waiter lets go, which here is after the
    // worker has ended.
    auto ref = std::make_unique<ThreadRef>(t2);
    t2->WaitPumpingMessages();
    ASSERT_TRUE(ended2.Wait(kLongWaitMs));
    // The worker has ended and released its reference, yet the waiter's reference keeps the object
    // alive.
    EXPECT_FALSE(deleted2);
    ref.reset();
    EXPECT_TRUE(deleted2);
}

TEST(Threads, NeverStartedThreadIsFreedQuietly)
{
    std::atomic<bool> deleted{false};
    // No ThreadRef and no AddRef, so the only reference is the one Release drops below; no event
    // is passed because Run never executes.
    auto* t = new ScriptedThread(false, &deleted);
    t->Release(); // as when a constructor further down fails
    EXPECT_TRUE(deleted);
}

TEST(Threads, WaitAlertableReturnsAtTheTimeout)
{
    AutoResetEvent e;
    auto start = std::chrono::steady_clock::now();
    // Nothing sets the event, so the call can only come back through its 50 ms timeout.
    WaitAlertable(e, 50);
    // Checks against 45 ms, leaving a 5 ms margin below the requested 50.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    e.Set();
    // An auto-reset event: the first zero-timeout wait succeeds and clears it, so the second wait
    // finds it unsignalled.
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0)); // consumed
}

// ---- Scanning and browsing workers ----

// Hands out the complete sentences of the buffer (up to its last period) and keeps the rest.
class SentenceScanner final : public EngineScanSentencesThread
{
  public:
    using EngineScanSentencesThread::EngineScanSentencesThread;
    // Counts the ScanChunk calls; the count is also compared with the state the base passes in.
    int calls = 0;

  protected:
    // The base must hand back the state this method stored last time, starting at 0, or the EXPECT
    // fails.
    std::u16string ScanChunk(std::u16string& buffer, int* state) override
    {
        EXPECT_EQ(*state, calls);
        *state = ++calls;
        // Example: for the buffer "A. B" the last period is at index 1, so "A." is returned and "
        // B" is kept. A buffer with no period gives nothing and waits whole for more text.
        size_t end = buffer.rfind(u'.');
        std::u16string done = end == std::u16string::npos ? u"" : buffer.substr(0, end + 1);
        // Erases exactly what is returned, so the remainder is what the base carries into the next
        // chunk.
        buffer.erase(0, done.size());
        return done;
    }
};

// A browse worker that records the text it was given and can throw, to check how the base reports
// the ending to its sink.
class Browser final : public EngineBrowseThread
{
  public:
    Browser(std::u16string_view text, IDispatch* sink, bool fail)
        : EngineBrowseThread(text, sink), fail_(fail)
    {
    }
    std::u16string seen;

  protected:
    void Browse() override
    {
        // text_ is the base's copy of the text passed to the constructor.
        seen = text_;
        if (fail_)
            throw std::runtime_error("browse failed");
    }

  private:
    bool fail_;
};

// Starts the worker and waits for it, leaving the caller one extra reference so results can be
// read; the caller must Release it.
template <typename T> void RunToTheEnd(T* thread)
{
    thread->AddRef(); // read after the run
    {
        ThreadRef run(thread);
        thread->WaitPumpingMessages();
    }
}

TEST(Workers, AScanKeepsWhatItDidNotTakeForTheNextChunk)
{
    FakeSource source({u"A. B", u". C.", u""});
    FakeSink sink;
    auto* scan = new SentenceScanner(&source, &sink);
    RunToTheEnd(scan);
    // Trace: "A. B" yields "A." and keeps " B". Joined with ". C." that becomes " B. C.", which is
    // taken whole. The empty read then ends the run without a third ScanChunk call, so calls is 2
    // and Finished gets 1.
    EXPECT_EQ(sink.writes, (std::vector<std::u16string>{u"A.", u" B. C."}));
    EXPECT_EQ(sink.finished, std::vector<int32_t>{1});
    EXPECT_EQ(scan->calls, 2);
    scan->Release();
    // Returns once the worker has dropped its references to the source and the sink.
    source.WaitReleased();
    sink.WaitReleased();

    // The second argument makes the source fail after its first read: the "A." already written
    // stays, and Finished reports 0.
    FakeSource failing({u"A."}, 1);
    FakeSink told;
    auto* broken = new SentenceScanner(&failing, &told);
    RunToTheEnd(broken);
    EXPECT_EQ(told.writes, std::vector<std::u16string>{u"A."});
    EXPECT_EQ(told.finished, std::vector<int32_t>{0});
    broken->Release();
    failing.WaitReleased();
    told.WaitReleased();
}

TEST(Workers, ABrowseTellsItsSinkHowItEnded)
{
    for (bool fail : {false, true}) {
        FakeBrowseSink sink;
        auto* browse = new Browser(u"the text", &sink, fail);
        RunToTheEnd(browse);
        EXPECT_EQ(browse->seen, u"the text");
        // Finished gets 1 after a normal Browse and 0 after a Browse that throws.
        EXPECT_EQ(sink.finished, std::vector<int32_t>{fail ? 0 : 1});
        browse->Release();
        sink.WaitReleased();
    }
    // A sink without the browse interface hears nothing.
    FakeBrowseSink deaf(false);
    auto* browse = new Browser(u"x", &deaf, false);
    RunToTheEnd(browse);
    EXPECT_TRUE(deaf.finished.empty());
    deaf.WaitReleased();
    browse->Release();
}

// ---- Creating objects on a worker ----

TEST(CreateObject, AProgIdResolvesThroughTheRegistrationAndTheObjectComesFromTheModule)
{
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the path of the created directory.
    char tmpl[] = "/tmp/telvane-create-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    ::setenv("KERROVA_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    // Resets the registry layer after the environment has pointed it at the new directory.
    plat::registry_reset();
    ExeModule& module = ExeModule::Instance();
    module.Reset();
    // The factory lives on the stack, so it must be revoked before the test returns; the cleanup
    // below does this.
    ClassFactory factory(&TranslationEngine::Create);
    module.RegisterClassObject(CLSID_TranslationEngine, &factory);
    module.Lock(); // a host's lock: the module serves on between the objects
    // Writes the registration that the ProgID and CLSID lookups below resolve through.
    ASSERT_EQ(RegisterServer(root + "/Telvane"), S_OK);

    const std::string progId = kProgId, versioned = kProgIdVersioned;
    // Both the plain and the versioned ProgID must resolve. Copying a std::string into a u16string
    // byte by byte is correct here because the names are ASCII.
    for (const std::u16string& name :
         {std::u16string(progId.begin(), progId.end()), std::u16string(versioned.begin(), versioned.end())}) {
        ComPtr<IDispatch> object = CreateObjectFromProgID(name);
        ASSERT_TRUE(object);
        DISPID id = 0;
        std::u16string member = u"TranslateText";
        // Looking up a member by name shows that the object returned is the engine and not just
        // any IDispatch.
        EXPECT_EQ(object->GetIDsOfNames(&member, 1, &id), S_OK); // the engine's own members
    }
    std::string clsid = CLSID_TranslationEngine.ToString();
    EXPECT_TRUE(CreateObjectFromCLSIDString(std::u16string(clsid.begin(), clsid.end())));

    // Turns an HResultException thrown by the call into its HRESULT, and a normal return into
    // S_OK.
    auto failure = [](auto create) -> HRESULT {
        try {
            create();
        } catch (const HResultException& e) {
            return e.HResult();
        }
        return S_OK;
    };
    // An unknown ProgID, a ProgID in CLSID syntax and a malformed braced CLSID all fail as bad
    // class strings. A well-formed CLSID with no registration fails as not registered.
    EXPECT_EQ(failure([] { CreateObjectFromProgID(u"No.Such.Engine"); }), CO_E_CLASSSTRING);
    EXPECT_EQ(failure([] { CreateObjectFromProgID(u"CLSID\\x"); }), CO_E_CLASSSTRING);
    EXPECT_EQ(failure([] { CreateObjectFromCLSIDString(u"{0C70A17E}"); }), CO_E_CLASSSTRING);
    EXPECT_EQ(
        failure([] { CreateObjectFromCLSID(GUID::FromString("{00000000-0000-0000-0000-000000000001}")); }),
        REGDB_E_CLASSNOTREG);

    // Cleanup order: drop the host lock, revoke the stack factory before it goes out of scope,
    // then reset the module for later tests.
    module.Unlock();
    module.RevokeClassObjects();
    module.Reset();
    UnregisterServer();
    plat::registry_reset();
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

// ---- Memory source and sink ----

TEST(MemoryPair, SourceTable)
{
    // Each case adds texts and then reads them in order. As the table shows, an added empty or
    // null text makes that read and every later one fail with E_FAIL, while running out of texts
    // gives S_OK with empty output.
    struct Case {
        const char* name;
        std::vector<const char16_t*> added; // nullptr adds a null BSTR
        std::vector<std::pair<HRESULT, std::u16string>> reads;
    } cases[] = {
        {"nothing added", {}, {{S_OK, u""}, {S_OK, u""}}},
        {"two texts", {u"a", u"b"}, {{S_OK, u"a"}, {S_OK, u"b"}, {S_OK, u""}}},
        {"text then empty", {u"a", u""}, {{S_OK, u"a"}, {E_FAIL, u""}, {E_FAIL, u""}}},
        {"null counts as empty", {nullptr}, {{E_FAIL, u""}}},
        {"embedded NUL cuts", {u"x\0y"}, {{S_OK, u"x"}}},
    };
    for (const Case& c : cases) {
        ComPtr<ITranslationSource> source;
        // Created with new and then queried: the ComPtr holds the reference, and s is kept so
        // AddText can be called on the class itself.
        auto* s = new MemoryTranslationSource();
        ASSERT_EQ(s->QueryInterface(IID_ITranslationSource, source.out()), S_OK);
        for (const char16_t* text : c.added) {
            if (!text) {
                s->AddText(nullptr);
                continue;
            }
            // A char16_t* literal stops at its NUL, so the embedded-NUL case is rebuilt with an
            // explicit length of 3 to put x, NUL and y into the BSTR.
            std::u16string t = text == std::u16string_view(u"x\0y") ? std::u16string(u"x\0y", 3) : text;
            Bstr b(t);
            s->AddText(b.get());
        }
        for (const auto& [hr, text] : c.reads) {
            Bstr out;
            EXPECT_EQ(source->ReadText(out.out()), hr) << c.name;
            // For the embedded-NUL case the expected "x" shows that reading stops at the NUL even
            // though the BSTR is 3 long.
            EXPECT_EQ(out.text(), text) << c.name;
        }
        // A null out pointer is refused with E_FAIL in every case.
        EXPECT_EQ(source->ReadText(nullptr), E_FAIL);
    }
}

TEST(MemoryPair, SinkCollectsAndSignals)
{
    AutoResetEvent done;
    ComPtr<ITranslationSink> sink;
    auto* s = new MemoryTranslationSink(&done);
    s->QueryInterface(IID_ITranslationSink, sink.out());
    Bstr a(u"one "), b(u"two");
    EXPECT_EQ(sink->WriteText(a.get()), S_OK);
    // A null BSTR is accepted and adds nothing, as the joined result "one two" shows.
    EXPECT_EQ(sink->WriteText(nullptr), S_OK);
    EXPECT_EQ(sink->WriteText(b.get()), S_OK);
    EXPECT_EQ(sink->Finished(0), S_OK);
    // Finished set the event given at construction, so the zero-timeout wait succeeds.
    EXPECT_TRUE(done.Wait(0));
    Bstr result, again;
    // TakeResult hands over the joined writes and empties the buffer, so a second call gives empty
    // text.
    EXPECT_EQ(s->TakeResult(result.out()), S_OK);
    EXPECT_EQ(result.text(), u"one two");
    EXPECT_EQ(s->TakeResult(again.out()), S_OK);
    EXPECT_EQ(again.text(), u"");

    ComPtr<ITranslationSink> noEvent;
    (new MemoryTranslationSink(nullptr))->QueryInterface(IID_ITranslationSink, noEvent.out());
    // A sink built with no event refuses Finished with E_INVALIDARG.
    EXPECT_EQ(noEvent->Finished(1), E_INVALIDARG);
    ComPtr<IUnknown> other;
    EXPECT_EQ(noEvent->QueryInterface(IID_ITranslationSource, other.out()), E_NOINTERFACE);
    // There is one type info. Index 1 is DISP_E_BADINDEX, and for this sink even index 0 fails.
    uint32_t count = 0;
    EXPECT_EQ(noEvent->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(noEvent->GetTypeInfo(1, &info), DISP_E_BADINDEX);
    EXPECT_TRUE(Failed(noEvent->GetTypeInfo(0, &info)));
}

// ---- Runs and the engine object over the stand-in engine library ----

class EngineObjectTest : public EngineFixture
{
  protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Resets the module before the engine is created, so lock counts left by other tests don't
        // carry over.
        ExeModule::Instance().Reset();
        // Creates the engine directly through its factory function, with no registered class
        // object.
        ASSERT_EQ(TranslationEngine::Create(IID_IBrevantTranslationEngine, engine_.out()), S_OK);
    }
    void TearDown() override
    {
        // Releases the engine before the fixture's teardown, while everything the fixture set up
        // still exists.
        engine_ = ComPtr<IBrevantTranslationEngine>();
        EngineFixture::TearDown();
    }
    std::u16string Options() { return OptionsText(u"ur", u"en"); }
    // Runs Translate over the fakes; both are checked released afterwards.
    void Run(FakeSource& source, FakeSink& sink)
    {
        Bstr options(Options());
        EXPECT_EQ(engine_->Translate(options.get(), &source, &sink), S_OK);
        // The worker lets go of them as it ends, just after the call returned.
        source.WaitReleased();
        sink.WaitReleased();
        // Zero counts show that neither the engine nor its worker kept a reference.
        EXPECT_EQ(source.refs, 0u);
        EXPECT_EQ(sink.refs, 0u);
    }
    ComPtr<IBrevantTranslationEngine> engine_;
};

TEST_F(EngineObjectTest, ThreeChunksGiveThreeWritesAndFinishedOne)
{
    FakeSource source({u"one", u"two", u"three"});
    FakeSink sink;
    Run(source, sink);
    ASSERT_EQ(sink.writes.size(), 3u);
    // One write per chunk, each wrapped in its own Translation element and ending in a newline.
    EXPECT_EQ(sink.writes[0], u"<Translation>T:one</Translation>\n");
    EXPECT_EQ(sink.writes[2], u"<Translation>T:three</Translation>\n");
    EXPECT_EQ(sink.finished, std::vector<int32_t>{1});
}

TEST_F(EngineObjectTest, RunEndingsTable)
{
    // failReadAfter and failOnWrite are -1 to disable the failure. writes is the count of recorded
    // writes, and reads is the number of ReadText calls the source saw.
    struct Case {
        const char* name;
        std::vector<std::u16string> chunks;
        int failReadAfter, failOnWrite;
        bool sourceAnswers, sinkAnswers;
        size_t writes;
        std::vector<int32_t> finished;
        int reads;
    } cases[] = {
        {"empty first read", {}, -1, -1, true, true, 0, {1}, 1},
        {"failing write stops at once", {u"a", u"b", u"c"}, -1, 2, true, true, 1, {0}, 2},
        {"failing read fails the run", {u"a", u"b", u"c"}, 2, -1, true, true, 2, {0}, 3},
        {"source without the interface", {u"a"}, -1, -1, false, true, 0, {0}, 0},
        {"sink without the interface", {u"a"}, -1, -1, true, false, 0, {}, 1},
    };
    // Trace for "failing read fails the run": reads 1 and 2 succeed and are written, read 3 fails,
    // so writes is 2, reads is 3 and Finished gets 0. A failing second write ends the run after
    // two reads with one recorded write. A sink without the interface still sees one read but no
    // Finished.
    for (const Case& c : cases) {
        FakeSource source(c.chunks, c.failReadAfter, c.sourceAnswers);
        FakeSink sink(c.failOnWrite, c.sinkAnswers);
        Run(source, sink);
        EXPECT_EQ(sink.writes.size(), c.writes) << c.name;
        EXPECT_EQ(sink.finished, c.finished) << c.name;
        EXPECT_EQ(source.reads, c.reads) << c.name;
    }
}

TEST_F(EngineObjectTest, TranslateTextGivesTheChunkMarkup)
{
    struct Case {
        BSTR source;
        std::string expected;
    };
    Bstr options(Options()), empty(u""), word(u"a < b");
    // Null and empty sources both give empty output with S_OK; "a < b" shows the returned text is
    // XML-escaped.
    for (const Case& c : {Case{nullptr, ""}, Case{empty.get(), ""},
                          Case{word.get(), "<Translation>T:a &lt; b</Translation>\n"}}) {
        Bstr out;
        EXPECT_EQ(engine_->TranslateText(options.get(), c.source, out.out()), S_OK);
        EXPECT_EQ(Utf8(out.text()), c.expected);
    }
}

TEST_F(EngineObjectTest, ConcurrentTranslateTextCallsAreSerialised)
{
    std::vector<std::chrono::steady_clock::time_point> ends(2);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            // The test relies on the #sleep=150 marker making each call last at least 150 ms, so
            // two serialised calls take 300 ms or more.
            Bstr options(Options()), text(u"x #sleep=150");
            Bstr out;
            EXPECT_EQ(engine_->TranslateText(options.get(), text.get(), out.out()), S_OK);
            EXPECT_EQ(Utf8(out.text()), "<Translation>T:x #sleep=150</Translation>\n");
            // Each thread writes only its own slot, so no lock is needed.
            ends[i] = std::chrono::steady_clock::now();
        });
    for (auto& t : callers)
        t.join();
    auto last = std::max(ends[0], ends[1]);
    EXPECT_GE(last - start, std::chrono::milliseconds(300)); // one after the other
}

TEST_F(EngineObjectTest, LateBindingByDispid)
{
    std::u16string names[] = {u"translatetext", u"Features", u"Nope"};
    DISPID ids[3];
    // Name lookup ignores case, since translatetext matches. One unknown name makes the whole call
    // DISP_E_UNKNOWNNAME, yet the known ids are still filled in.
    EXPECT_EQ(engine_->GetIDsOfNames(names, 3, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_TranslateText);
    EXPECT_EQ(ids[1], DISPID_Features);

    VARIANT args[2]; // last argument first
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(Options());
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"word");
    DISPPARAMS params{args, 2};
    VARIANT result;
    EXPECT_EQ(engine_->Invoke(DISPID_TranslateText, DISPATCH_METHOD, &params, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(BstrText(result.bstrVal), u"<Translation>T:word</Translation>\n");
    VariantClear(result);
    // Features is a property, so invoking it as a method gives DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(engine_->Invoke(DISPID_Features, DISPATCH_METHOD, &params, &result), DISP_E_MEMBERNOTFOUND);
    DISPPARAMS one{args, 1};
    // TranslateText needs both arguments; one gives DISP_E_BADPARAMCOUNT.
    EXPECT_EQ(engine_->Invoke(DISPID_TranslateText, DISPATCH_METHOD, &one, &result), DISP_E_BADPARAMCOUNT);
    // 99 is not the dispid of any member.
    EXPECT_EQ(engine_->Invoke(99, DISPATCH_METHOD, &params, &result), DISP_E_MEMBERNOTFOUND);
    for (VARIANT& v : args)
        VariantClear(v);

    VARIANT feat;
    feat.vt = VT_BSTR;
    DISPPARAMS fp{&feat, 1};
    EXPECT_EQ(engine_->Invoke(DISPID_Features, DISPATCH_PROPERTYGET, &fp, &result), S_OK);
    // rfind at position 0 tests that the escaped Features list starts with this text.
    EXPECT_EQ(BstrText(result.bstrVal).rfind(u"<Features>&lt;VendorCode&gt;Kerrova", 0), 0u);
    VariantClear(result);

    uint32_t count = 0;
    EXPECT_EQ(engine_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(engine_->GetTypeInfo(0, &info), S_OK);
    EXPECT_EQ(info->Members().size(), 6u);
    EXPECT_EQ(engine_->GetTypeInfo(1, &info), DISP_E_BADINDEX);
}

TEST_F(EngineObjectTest, StubsErrorInfoAndInterfaces)
{
    // The outputs start non-null so the test can see the stubs set them to null.
    Bstr alternates(u"x"), word(u"x");
    EXPECT_EQ(engine_->get_AlternateWords(nullptr, nullptr, alternates.out()), S_OK);
    EXPECT_EQ(alternates.get(), nullptr);
    EXPECT_EQ(engine_->SetAlternateWord(nullptr, nullptr, nullptr, word.out()), S_OK);
    EXPECT_EQ(word.get(), nullptr);

    ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(engine_->QueryInterface(IID_ISupportErrorInfo, errorInfo.out()), S_OK);
    // Error info is declared only for the engine's own interface; IDispatch gets S_FALSE.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IBrevantTranslationEngine), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    ComPtr<IUnknown> none;
    EXPECT_EQ(engine_->QueryInterface(IID_ITranslationSink, none.out()), E_NOINTERFACE);

    FakeSource source({u"s"});
    FakeSink sink;
    Bstr options(Options());
    EXPECT_EQ(engine_->ScanSentences(options.get(), &source, &sink), S_OK); // it translates
    EXPECT_EQ(sink.writes, std::vector<std::u16string>{u"<Translation>T:s</Translation>\n"});
    source.WaitReleased();
    sink.WaitReleased();
}

TEST_F(EngineObjectTest, FeaturesWaitsForARunningTranslation)
{
    // The engine library holds the chunk until the test lets it go; it logs "done" while the run
    // still holds the engine lock, so a Features call that waited sees it.
    const std::string gate = root_ + "/gate";
    // Two named pipes form a handshake. The test's open of gate blocks until the other end opens
    // it, and opening gate.go for writing lets the held chunk go on.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((gate + ".go").c_str(), 0600), 0);
    std::thread run([&] {
        Bstr options(Options()), text(u"x #gate=" + std::u16string(gate.begin(), gate.end())), out;
        engine_->TranslateText(options.get(), text.get(), out.out());
    });
    int arrived = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC); // returns once the chunk is in the library
    ASSERT_GE(arrived, 0);
    ::close(arrived);
    // 99 is never a real count, so it shows if the Features thread never stored its count.
    size_t doneWhenFeaturesReturned = 99;
    std::thread features([&] {
        Bstr list;
        EXPECT_EQ(engine_->get_Features(nullptr, list.out()), S_OK);
        // The count of "done" lines at the moment Features returned; 1 means Features waited for
        // the run to finish.
        doneWhenFeaturesReturned = Count("done");
    });
    // Blocks until the reading end is opened, then closing it releases the chunk while Features is
    // waiting.
    int go = ::open((gate + ".go").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(go, 0);
    ::close(go);
    features.join();
    run.join();
    EXPECT_EQ(doneWhenFeaturesReturned, 1u);
}

// ---- Module lifetime and the class factory ----

TEST(Module, LastReleaseStopsTheModuleBothOrders)
{
    for (bool firstReleasedFirst : {true, false}) {
        ExeModule& module = ExeModule::Instance();
        module.Reset();
        ClassFactory factory(&TranslationEngine::Create);
        module.RegisterClassObject(CLSID_TranslationEngine, &factory);
        ComPtr<IUnknown> a, b;
        ASSERT_EQ(module.CreateInstance(CLSID_TranslationEngine, IID_IDispatch, a.out()), S_OK);
        ASSERT_EQ(module.CreateInstance(CLSID_TranslationEngine, IID_IUnknown, b.out()), S_OK);
        // The lock count with the factory registered and two objects alive; both must go before
        // the serve loop can end.
        EXPECT_EQ(module.LockCount(), 4);
        // RunServeLoop blocks until the lock count reaches zero, so it runs on its own thread
        // while the test releases the objects.
        std::thread serve([&] { module.RunServeLoop(); });
        (firstReleasedFirst ? a : b) = ComPtr<IUnknown>();
        // One object is still held, so the module keeps serving.
        EXPECT_FALSE(module.Stopping());
        (firstReleasedFirst ? b : a) = ComPtr<IUnknown>();
        serve.join(); // returns because the count reached 0
        EXPECT_TRUE(module.Stopping());
        ComPtr<IUnknown> late;
        // Once the module is stopping, creation is refused with CO_E_SERVER_STOPPING.
        EXPECT_EQ(module.CreateInstance(CLSID_TranslationEngine, IID_IUnknown, late.out()),
                  CO_E_SERVER_STOPPING);
        // Revoked on each pass because the factory is a loop-local object on the stack.
        module.RevokeClassObjects();
    }
}

TEST(Module, FactoryRefusesAggregationAndMapsLockServer)
{
    ExeModule& module = ExeModule::Instance();
    module.Reset();
    ClassFactory factory(&TranslationEngine::Create);
    ComPtr<IUnknown> object;
    // Passing any outer unknown asks for aggregation, which is refused.
    EXPECT_EQ(factory.CreateInstance(&factory, IID_IUnknown, object.out()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The engine lacks this interface, so the created object is released and the error returned.
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_ITranslationSource, object.out()), E_NOINTERFACE);
    EXPECT_EQ(module.LockCount(), 0); // the refused object gave its locks back... and stopped the module
    // Reset clears the stopping state left by the refused creation.
    module.Reset();
    factory.LockServer(true);
    EXPECT_EQ(module.LockCount(), 1);
    // A LockServer(false) that brings the count back to 0 stops the module, just as the last
    // object release does.
    factory.LockServer(false);
    EXPECT_TRUE(module.Stopping());
    module.Reset();
}

TEST(Guid, ParseAndCompare)
{
    GUID g;
    EXPECT_TRUE(GUID::Parse("{0C70A17E-A553-4b54-9AE4-596E9F2BCBED}", g));
    EXPECT_EQ(g, CLSID_TranslationEngine); // the script's mixed case names the same class
    // ToString prints the hex digits in upper case.
    EXPECT_EQ(g.ToString(), "{0C70A17E-A553-4B54-9AE4-596E9F2BCBED}");
    // The bad inputs are an empty string, a GUID without braces, one with a non-hex digit, and one
    // with a missing hyphen and an extra digit.
    for (const char* bad :
         {"", "0C70A17E-A553-4B54-9AE4-596E9F2BCBED", "{0C70A17E-A553-4B54-9AE4-596E9F2BCBEG}",
          "{0C70A17E-A553-4B54-9AE4596E9F2BCBED0}"})
        EXPECT_FALSE(GUID::Parse(bad, g)) << bad;
}

TEST(Bstr, LengthPrefixAndNul)
{
    BSTR s = SysAllocString(std::u16string(u"ab\0c", 4));
    // The length counts all four code units including the embedded NUL, while BstrText stops at
    // the NUL.
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(BstrText(s), u"ab");
    // A terminating NUL follows the counted length.
    EXPECT_EQ(s[4], u'\0');
    SysFreeString(s);
    // A null BSTR acts as an empty string for both calls.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrText(nullptr), u"");
}

} // namespace
} // namespace telvane::com

namespace telvane::com
{
namespace
{

TEST(Switches, ScanTable)
{
    // From the table: matching ignores case and accepts a - or / prefix. The switch must be the
    // last token with nothing after it, not even a space. A bare word without a prefix is no
    // switch, a hyphen inside the path does not count, and when two switches appear the last one
    // wins.
    struct Case {
        const char* line;
        ServerMode mode;
    } cases[] = {
        {"/opt/k/Telvane -RegServer", ServerMode::Register},
        {"/opt/k/Telvane /regserver", ServerMode::Register},
        {"/opt/k/Telvane -UNREGSERVER", ServerMode::Unregister},
        {"/opt/k/Telvane -RegServer ", ServerMode::Serve},
        {"/opt/k/Telvane -RegServer now", ServerMode::Serve},
        {"/opt/k/Telvane -Embedding", ServerMode::Serve},
        {"/opt/k/Telvane", ServerMode::Serve},
        {"/opt/my-tools/Telvane -RegServer", ServerMode::Register},
        {"/opt/k/Telvane -RegServer -UnregServer", ServerMode::Unregister},
        {"/opt/k/Telvane RegServer", ServerMode::Serve},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanSwitches(c.line), c.mode) << c.line;
}

TEST(Registration, ActivationFileQuotesThePathAndUnregistrationKeepsSharedKeys)
{
    char tmpl[] = "/tmp/telvane-reg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    ::setenv("KERROVA_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    plat::registry_reset();
    // A path with a space, quotes and a dollar sign shows how Exec quotes it: the whole path is in
    // double quotes, and each quote and dollar sign is escaped with a backslash.
    EXPECT_EQ(RegisterServer("/opt/a \"b\" $c/Telvane"), S_OK);
    std::ifstream in(ActivationFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[D-BUS Service]\nName=BVKerrovaEnUrTranslationEngine.TranslationEngine\n"
                    "Exec=\"/opt/a \\\"b\\\" \\$c/Telvane\" -Embedding\n");
    EXPECT_EQ(RegisterServer("/opt/k/Telvane"), S_OK); // again: replaced, not duplicated
    EXPECT_EQ(UnregisterServer(), S_OK);
    EXPECT_EQ(UnregisterServer(), S_OK); // nothing left is fine
    std::string dump;
    // After unregistration only the empty shared parent keys remain.
    plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "Software\\Classes", dump);
    EXPECT_EQ(dump,
              "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]\n\n[HKEY_LOCAL_"
              "MACHINE\\Software\\Classes\\Interface]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib]\n");
    plat::registry_reset();
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace telvane::com
