// Compile-cost bound of query-rule patterns: which patterns pass, that the worst shapes that
// pass compile small, and that a stored rule over the bound is refused at load, never compiled.
#include <locale.h>
#include <regex.h>
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "krel/k3_query_cost.h"
#include "krel_fixture.h"
#include "setting_text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KREL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KREL_TEST_ASAN 1
#endif
#ifdef KREL_TEST_ASAN
// The sanitizer allocator's interface (not every compiler installs its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

using krel_test::inChild;
using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// What the fuzz target found: one character and 90 '+' (each '+' doubles the parser's tree).
const std::string kStackedPlus = "e" + std::string(90, '+');

struct Case {
    std::string pattern;
    bool allowed;
};

// The bound is 2000: "a{665}" costs 1999 (3 nodes per copy, 4 more around), and plain text
// outside repetitions one per 8 characters, so a file's long literal patterns still pass.
// clang-format off
const Case kCases[] = {
    // Rules as administrators write them.
    {"", true},
    {"^SELECT .* FROM (a|b)[0-9]{1,3}", true},
    {"^(select|insert)[[:space:]]+.*\\bemp\\b", true},
    {"^\\s*SELECT\\b.*\\bFROM\\s+(hr|fin)\\.[a-z_]{1,60}\\b", true},
    {"(a|)*x", true},
    {"(x\\b)*", true},
    // Measured faults.
    {"((a{1,100}){1,100}){1,100}", false},
    {"(a{1,30000})", false},
    {kStackedPlus, false},
    // Around the bound; counts past the parser's largest saturate.
    {"bbbbbbbba{665}", true},
    {"bbbbbbbbbbbbbbbba{665}", false},
    {"a{666}", false},
    {std::string(15980, 'x'), true},
    {std::string(16000, 'x'), false},
    {"a{0,665}", true},
    {"a{,666}", false},
    {"a{665,}", false},
    {"a{99999999999999999999}", false},
    // Stacked operators multiply.
    {"e++++", true},
    {"e" + std::string(12, '+'), false},
    {"a{1,7}{1,7}{1,7}", true},
    {"a{1,20}{1,20}{1,20}", false},
    {"a**********", true},
    // Nested groups multiply too.
    {"((a{1,5}){1,5}){1,5}", true},
    {"((a{1,10}){1,10}){1,10}", false},
    {repeat("(", 200) + "a" + repeat(")", 200), true},
    {repeat("(", 300) + "a" + repeat(")", 300), false},
    // Inside brackets '{' is a character and '\' escapes nothing; a leading ']' is a character;
    // classes, equivalence classes and collating symbols end at their own closers.
    {"[a{1,30000}]", true},
    {"[\\]a{1,30000}]", false},
    {"[]a{1,30000}]", true},
    {"[^]a{1,30000}]", true},
    {"[[:alpha:]a{1,30000}]", true},
    {"[[:alpha:]]a{1,30000}", false},
    {"[[.].]a{1,30000}]", true},
    {"[[=]=]a{1,30000}]", true},
    {"[a-]{1,30000}", false},
    {"[a-z]{1,30000}", false},
    // Escaped braces are characters; an escaped comma and "\0" still count inside an interval.
    {"a\\{1,30000\\}", true},
    {"a\\\\{1,30000}", false},
    {"a{1\\,30000}", false},
    {"a{3\\0\\0\\0\\0}", false},
    {"a{1\\2}", true},
    // Intervals the parser refuses are read as characters.
    {"a{1,x}{1,30000", true},
    {"a{30000", true},
    {"a{2,1}", true},
    // A repetition after an anchor is refused by the parser, not applied.
    {"^{30000}", true},
    // Anchors under repetitions: the parser's cost grows exponentially with them.
    {"(\\b|^|$|\\B)*x", false},
    {"(\\b|\\<|x)*", false},
    {"((a?){40}(^|x))*", false},
    {"\\<\\>\\b\\B^$(a?){30}", true},
    {"\\<\\>\\b\\B^$(a?){40}", false},
    // Repeating what can only match the empty string; loops over long optional runs.
    {"()*", false},
    {"(^)?", false},
    {"(a|()*)", false},
    {"(a?){1,10}+", true},
    {"(a?){1,80}+", false},
    {"(){1,23}(){1,23}+", false},
};
// clang-format on

TEST(QueryPatternCost, PatternsAcceptedAndRefused) {
    for (const Case &c : kCases) {
        EXPECT_EQ(K3_QueryPatternAllowed(c.pattern.c_str()), c.allowed ? 1 : 0)
            << c.pattern.substr(0, 80) << " cost " << K3_QueryPatternCost(c.pattern.c_str());
    }
    EXPECT_EQ(K3_QueryPatternCost("bbbbbbbba{665}"), K3_QUERY_PATTERN_BUDGET);
    EXPECT_EQ(K3_QueryPatternAllowed(nullptr), 1);
}

// A multibyte character is a single element whose bytes are never syntax (a UTF-8 locale here;
// the C locale reads the same bytes one by one and can only count more).
TEST(QueryPatternCost, MultibyteCharactersRepeatAsOneElement) {
    const char *before = setlocale(LC_CTYPE, nullptr);
    std::string saved = before ? before : "C";
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(K3_QueryPatternAllowed("\xc3\xa9{300}"), 1);
    EXPECT_EQ(K3_QueryPatternAllowed("\xc3\xa9{600}"), 0);
    EXPECT_EQ(K3_QueryPatternAllowed("[\xc3\xa9]{1,30000}"), 0);
    setlocale(LC_CTYPE, saved.c_str());
}

// Every prefix of awkward patterns is walked without reading past its end (under ASan).
TEST(QueryPatternCost, TruncatedPatternsAreWalkedSafely) {
    const char *texts[] = {
        "[[:alpha:]a-]{1,2}", "[[.a.]-[=b=]]\\", "a{1\\,2}(b|c\\", "(((", "[^", "\\", "[[:", "a{,",
        "\xc3\xa9\xc3"};
    for (const char *t : texts) {
        std::string s = t;
        for (size_t n = 0; n <= s.size(); ++n) (void)K3_QueryPatternCost(s.substr(0, n).c_str());
    }
}

// ---- what passes compiles small --------------------------------------------------------------

#ifdef KREL_TEST_ASAN
std::atomic<long long> g_live{0}, g_peak{0};
std::atomic<bool> g_counting{false};

void onMalloc(const volatile void *, size_t n) {
    if (!g_counting) return;
    long long now = g_live += (long long)n;
    long long peak = g_peak;
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}
void onFree(const volatile void *p) {
    if (g_counting) g_live -= (long long)__sanitizer_get_allocated_size(p);
}

// The most heap regcomp holds at once while compiling the pattern (allocator hooks).
bool compilesWithin(const std::string &pattern, long long bytes, long long *used) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    EXPECT_TRUE(installed);
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    regex_t re;
    int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (rc == 0) regfree(&re);
    g_counting = false;
    *used = g_peak;
    return rc == 0 && g_peak <= bytes;
}
#else
// Compiles in a child whose address space may grow by at most `bytes`.
bool compilesWithin(const std::string &pattern, long long bytes, long long *used) {
    *used = -1;
    return inChild([&] {
               long long pages = 0;
               FILE *f = fopen("/proc/self/statm", "r");
               if (!f || fscanf(f, "%lld", &pages) != 1) return 2;
               fclose(f);
               rlim_t limit = (rlim_t)(pages * sysconf(_SC_PAGESIZE) + bytes);
               struct rlimit rl = {limit, limit};
               if (setrlimit(RLIMIT_AS, &rl) != 0) return 3;
               regex_t re;
               return regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0 ? 0 : 1;
           }) == 0;
}
#endif

// The shapes that cost glibc most for their estimate, each at the largest count that passes
// ("K" stands for the count). Each took seconds and hundreds of megabytes a little further out.
// clang-format off
const char *const kWorstShapes[] = {
    "a{K}",                    "(a?){1,K}",          "(a*){K}",           "(()|a){K}",
    "((a?)?){K}",              "(a{0,K})*",          "((a?){K})*",        "(a?){1,K}(a?){1,K}+",
    "((a*)*){K}",              "((()|a)?){K}",       "(a|()){1,K}(a|()){1,K}+",
    "\\<\\>\\b\\B^$(a?){K}",   "((\\<|\\>)(a?){K})*", "((^|x)(a?){K})*",   "(\\b(a?){K})*",
    "(^|a)(^|a)(^|a)(^|a)(^|a)(^|a)(^|a)(^|a)(a?){K}", "((a?){K}(^|$))*", "(\\b|\\<)(a?){1,K}(\\b|$)",
};
// clang-format on

std::string withCount(std::string shape, long count) {
    for (size_t p; (p = shape.find('K')) != std::string::npos;)
        shape.replace(p, 1, std::to_string(count));
    return shape;
}

TEST(QueryPatternCost, WorstAcceptedShapesCompileSmall) {
    const long long kLimit = 16LL << 20;
    for (const char *shape : kWorstShapes) {
        long lo = 0, hi = 40000;
        while (lo < hi) {
            long mid = (lo + hi + 1) / 2;
            if (K3_QueryPatternAllowed(withCount(shape, mid).c_str()))
                lo = mid;
            else
                hi = mid - 1;
        }
        ASSERT_GT(lo, 0) << shape;
        std::string pattern = withCount(shape, lo);
        long long used = 0;
        EXPECT_TRUE(compilesWithin(pattern, kLimit, &used))
            << pattern << " took " << used << " bytes";
    }
}

// ---- the stored file -------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> g_reports;
void captureReport(const char *path, const char *reason) { g_reports.emplace_back(path, reason); }

// Writes the query-rule file with the given rule lines, header and checksum in order.
void writeRules(const std::string &path, const std::string &body) {
    writeFile(path, krel::settingText("querypriv", 9, body));
}

}  // namespace

// Neither insert nor a copy compiles a pattern over the bound, in either position.
TEST_F(InstallTest, InsertRefusesPatternsOverTheBound) {
    K3QueryPriv q;
    q.queryType = 3;
    q.queryPattern = "^select";
    q.p_queryPattern = kStackedPlus;
    EXPECT_FALSE(K3QueryPriv::insert(q));
    q.queryPattern = "(a{1,30000})";
    q.p_queryPattern = "";
    EXPECT_FALSE(K3QueryPriv::insert(q));
    EXPECT_EQ(g_numberOfQueryPriv, 0);
    q.queryPattern = "^SELECT .* FROM (a|b)[0-9]{1,3}";
    EXPECT_TRUE(K3QueryPriv::insert(q));
    EXPECT_EQ(g_numberOfQueryPriv, 1);
}

// A rule over the bound in the stored file (written before the bound, or by hand) is never
// compiled: the load refuses the file, keeps the rules it had, and reports the file and line.
TEST_F(InstallTest, StoredRuleOverTheBoundIsReportedAndNotCompiled) {
    K3QueryPriv q;
    q.queryType = 3;
    q.queryPattern = "^select";
    ASSERT_TRUE(K3QueryPriv::insert(q));
    ASSERT_EQ(K3_SaveQueryPrivInfo(), 0);
    g_reports.clear();
    K3_SetLoadFailureHandler(captureReport);
    for (const std::string &bad : {kStackedPlus, std::string("((a{1,100}){1,100}){1,100}")}) {
        writeRules(conf("querypriv"),
                   "mode\t0\nrule\t3\t-1\tx\t\t1\t0\nrule\t3\t-1\t" + bad + "\t\t1\t0\n");
        EXPECT_EQ(K3_LoadQueryPrivInfo(""), 1) << bad;
        ASSERT_EQ(g_numberOfQueryPriv, 1);
        EXPECT_EQ(g_queryPriv[0].queryPriv.queryPattern, "^select");
    }
    K3_SetLoadFailureHandler(nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    for (const auto &r : g_reports) {
        EXPECT_EQ(r.first, conf("querypriv"));
        EXPECT_NE(r.second.find("line 5"), std::string::npos) << r.second;
    }
}
