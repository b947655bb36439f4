// The bound on audit records that callers cause at will: the counting unit on its own (with
// threads), and each bounded kind of record through the SQL functions.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "record_bound.h"
#include "udf_harness.h"

UDF_DECLARE_INT(krel_conf_set_tableinfo)
UDF_DECLARE_STR(hash_raw_data)
UDF_DECLARE_STR(hash_b64_data)
UDF_DECLARE_STR(hmac_b64_data)

using krel_udf::RecordBound;
using namespace udf_test;

namespace {

// The first records of an interval in full; the others counted and summarised each time the
// interval's count of them reaches a power of two (from the largest not above the first ones:
// 2, 4, 8 here), and the rest when a later interval begins or at the end.
TEST(RecordBoundTest, FirstInFullThenSummariesAsTheCountDoubles) {
    RecordBound b(3, 60);
    struct Step {
        long long now;
        uint64_t amount;
        bool full;
        uint64_t count, sum;  // the summary due with it
        long long seconds;
    };
    const Step steps[] = {
        {610, 5, true, 0, 0, 0},
        {611, 5, true, 0, 0, 0},
        {612, 5, true, 0, 0, 0},
        {613, 5, false, 0, 0, 0},   // counted: 1
        {614, 5, false, 2, 10, 1},  // 2: both, from the first of them
        {615, 5, false, 0, 0, 0},
        {616, 5, false, 2, 10, 1},  // 4
        {617, 5, false, 0, 0, 0},
        {618, 5, false, 0, 0, 0},
        {619, 5, false, 0, 0, 0},
        {621, 5, false, 4, 20, 4},  // 8
        {622, 5, false, 0, 0, 0},
        // The next interval's first record brings the rest, and is itself written.
        {670, 0, true, 1, 5, 48},
        {671, 0, true, 0, 0, 0},
        {672, 0, true, 0, 0, 0},
        {673, 1, false, 0, 0, 0},
        // A reading older than the current interval counts in it and ends nothing.
        {659, 1, false, 2, 2, 0},
        {674, 1, false, 0, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        RecordBound::Summary due;
        EXPECT_EQ(b.admit(s.now, s.amount, &due), s.full);
        EXPECT_EQ(due.count, s.count);
        EXPECT_EQ(due.amount, s.sum);
        EXPECT_EQ(due.seconds, s.seconds);
    }
    // Without a further record: due once the interval ended, or everything at the end.
    EXPECT_EQ(b.due(700, false).count, 0u);
    RecordBound::Summary late = b.due(730, false);
    EXPECT_EQ(late.count, 1u);
    EXPECT_EQ(late.amount, 1u);
    EXPECT_EQ(b.due(730, true).count, 0u) << "taken once";
    // That summary began the new interval: its first records are written.
    RecordBound::Summary due;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.admit(731, 0, &due));
    EXPECT_FALSE(b.admit(731, 4, &due));
    RecordBound::Summary last = b.due(731, true);
    EXPECT_EQ(last.count, 1u);
    EXPECT_EQ(last.amount, 4u);
}

// A stream that stops at any point has at least half of its records on record without a later
// call (written in full or summarised), and an interval writes a few dozen records at most.
TEST(RecordBoundTest, AStreamThatStopsIsHalfOnRecord) {
    for (uint32_t first : {0u, 1u, 3u, 16u}) {
        SCOPED_TRACE(first);
        RecordBound b(first, 60);
        uint64_t onRecord = 0, records = 0;
        for (uint64_t n = 1; n <= 2000000; ++n) {
            RecordBound::Summary due;
            bool full = b.admit(6000, 1, &due);
            onRecord += full + due.count;
            records += full + (due.count != 0);
            if (onRecord * 2 < n) FAIL() << "after " << n << " records " << onRecord;
        }
        EXPECT_LE(records, first + 33u);
        EXPECT_EQ(onRecord + b.due(6000, true).count, 2000000u);
    }
}

TEST(RecordBoundTest, NoBoundWhenFirstIsLarge) {
    RecordBound b(UINT32_MAX, 60);
    RecordBound::Summary due;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(b.admit(1, 0, &due));
    EXPECT_EQ(b.due(1, true).count, 0u);
}

// Many threads at once, while another moves the clock through many intervals: every record is
// either written or in exactly one summary, and no interval writes more than its first ones.
TEST(RecordBoundTest, ThreadsLoseNothingAndNeverPassTheBound) {
    constexpr int kThreads = 8, kEach = 20000, kFirst = 16;
    RecordBound b(kFirst, 60);
    std::atomic<long long> clock{600};
    std::atomic<bool> stop{false};
    std::mutex lock;
    uint64_t written = 0, counted = 0, amount = 0;
    std::thread mover([&] {
        while (!stop.load()) {
            clock.fetch_add(7);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            uint64_t w = 0, c = 0, a = 0;
            for (int i = 0; i < kEach; ++i) {
                RecordBound::Summary due;
                w += b.admit(clock.load(), 1, &due);
                c += due.count;
                a += due.amount;
            }
            std::lock_guard<std::mutex> hold(lock);
            written += w;
            counted += c;
            amount += a;
        });
    for (std::thread &t : callers) t.join();
    stop = true;
    mover.join();
    RecordBound::Summary rest = b.due(clock.load(), true);
    counted += rest.count;
    amount += rest.amount;
    EXPECT_EQ(written + counted, uint64_t(kThreads) * kEach);
    EXPECT_EQ(amount, counted);
    EXPECT_LE(written, uint64_t(kFirst) * uint64_t(clock.load() / 60 - 600 / 60 + 1));

    // All in one interval: exactly the first ones written.
    RecordBound one(kFirst, 60);
    std::atomic<int> full{0};
    std::atomic<uint64_t> summarised{0};
    callers.clear();
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            RecordBound::Summary due;
            for (int i = 0; i < kEach; ++i) {
                full += one.admit(6000, 0, &due);
                summarised += due.count;
            }
        });
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(full.load(), kFirst);
    EXPECT_EQ(summarised.load() + one.due(6060, false).count, uint64_t(kThreads) * kEach - kFirst);
}

class BoundedAuditTest : public UdfTest {
protected:
    std::vector<Record> withDesc(const std::string &desc) const {
        std::vector<Record> out;
        for (const Record &r : records_)
            if (r.desc() == desc) out.push_back(r);
        return out;
    }
    long long failedLogin(int i) {
        return CALL_INT(krel_conf_get_auth, S("s" + std::to_string(i)), S("y")).value;
    }
};

// Each record any caller can cause: the first 16 of an interval in full, the rest counted and
// summarised as their count reaches 16, 32, 64, ..., and what is left before the next
// interval's first record or at the end.
TEST_F(BoundedAuditTest, EachKindWritesItsFirstRecordsThenSummaries) {
    login();
    struct Kind {
        const char *what;
        std::function<void(int)> cause;
        std::vector<std::string> first;  // the start of a full record
        // A summary of `count` records, `seconds` from the first of them.
        std::function<std::vector<std::string>(int count, const char *seconds)> summary;
    };
    auto plain = [](const char *group, const char *desc) {
        return [=](int count, const char *seconds) {
            return std::vector<std::string>{
                "group", group, "desc", desc, "count", std::to_string(count), "seconds", seconds};
        };
    };
    const Kind kinds[] = {
        {"unknown session",
         [&](int i) { EXPECT_EQ(failedLogin(i), -4); },
         {"group", "status", "desc", "Corvaneweb login failed"},
         plain("status", "More Corvaneweb logins failed.")},
        {"table info",
         [&](int i) {
             EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S("O"), S("T" + std::to_string(i)), S("c"))
                           .value,
                       1);
         },
         {"group", "policy", "ADD", "table info"},
         plain("policy", "More table info changes.")},
        {"hash_raw_data",
         [&](int i) {
             udf_test::Args a{S("v" + std::to_string(i))};
             UDF_INIT u;
             memset(&u, 0, sizeof u);
             char msg[MYSQL_ERRMSG_SIZE], out[256], isNull = 0, err = 0;
             unsigned long len = 0;
             ASSERT_FALSE(hash_raw_data_init(&u, a.get(), msg));
             for (int k = 0; k < 3; ++k) hash_raw_data(&u, a.get(), out, &len, &isNull, &err);
             hash_raw_data_deinit(&u);
         },
         {"group", "status", "udf", "hash_raw_data", "number of hash", "3"},
         [](int count, const char *seconds) {
             return std::vector<std::string>{"group",
                                             "status",
                                             "udf",
                                             "hash_raw_data",
                                             "number of hash",
                                             std::to_string(3 * count),
                                             "desc",
                                             "More hash statements.",
                                             "count",
                                             std::to_string(count),
                                             "seconds",
                                             seconds};
         }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        krel_udf::resetBounds();
        records_.clear();
        for (int i = 0; i < 50; ++i) k.cause(i);
        // 16 in full, then 16 at the 16th counted and 16 at the 32nd, without a later call.
        ASSERT_EQ(records_.size(), 18u);
        for (size_t r = 0; r < 16; ++r) {
            ASSERT_GE(records_[r].pieces.size(), k.first.size());
            EXPECT_EQ(std::vector<std::string>(records_[r].pieces.begin(),
                                               records_[r].pieces.begin() + k.first.size()),
                      k.first);
        }
        EXPECT_EQ(records_[16].pieces, k.summary(16, "0"));
        EXPECT_EQ(records_[17].pieces, k.summary(16, "0"));
        EXPECT_EQ(records_[16].level, records_[0].level);
        // The next interval's first record: the summary of the other 2, then the record itself.
        boundClock_ += 60;
        records_.clear();
        k.cause(50);
        ASSERT_EQ(records_.size(), 2u);
        EXPECT_EQ(records_[0].pieces, k.summary(2, "60"));
        EXPECT_EQ(records_[0].level, records_[1].level);
        // Past the bound again: the summaries as the count doubles, and the end writes the rest.
        for (int i = 51; i < 100; ++i) k.cause(i);
        records_.clear();
        krel_udf::writeSummaries(true);
        ASSERT_EQ(records_.size(), 1u);
        EXPECT_EQ(records_[0].pieces, k.summary(2, "0"));  // 49 - 15 - 16 - 16
    }
}

// A flood of failed logins that stops, with no call after it: at least half of it is on
// record, in full or in the summaries, and a few dozen records hold it.
TEST_F(BoundedAuditTest, AFloodThatStopsIsHalfOnRecordWithoutALaterCall) {
    for (int n : {17, 32, 33, 100, 1000, 5000}) {
        SCOPED_TRACE(n);
        krel_udf::resetBounds();
        records_.clear();
        for (int i = 0; i < n; ++i) failedLogin(i);
        long long onRecord = 0;
        for (const Record &r : records_)
            onRecord += r.desc() == "Corvaneweb login failed" ? 1 : std::stoll(r.pieces[5]);
        EXPECT_GE(onRecord * 2, n);
        EXPECT_LE(records_.size(), 16u + 10u);
        records_.clear();
        krel_udf::writeSummaries(true);
        for (const Record &r : records_) onRecord += std::stoll(r.pieces[5]);
        EXPECT_EQ(onRecord, n) << "all of them at the end";
    }
}

// The administrator's own records are never held back, and a summary that is due goes before
// them; a wrong response on a real session and the lock are counted like the others.
TEST_F(BoundedAuditTest, AdministratorRecordsAreWrittenAfterDueSummaries) {
    for (int i = 0; i < 40; ++i) failedLogin(i);
    EXPECT_EQ(withDesc("Corvaneweb login failed").size(), 16u);
    EXPECT_EQ(withDesc("More Corvaneweb logins failed.").size(), 1u);
    boundClock_ += 60;
    records_.clear();
    std::string sid = login();
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].desc(), "More Corvaneweb logins failed.");
    EXPECT_EQ(records_[0].pieces[5], "8") << "24 counted, 16 of them summarised at the 16th";
    EXPECT_EQ(records_[1].desc(), "Corvaneweb login successful");

    clock_ += 400;  // the session ends
    records_.clear();
    sid = CALL_STR(krel_conf_get_session_id, S("admin")).value.value_or("");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(CALL_INT(krel_conf_get_auth, S(sid), S("bad")).value, -2);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(CALL_INT(krel_conf_get_auth, S(sid), S("bad")).value, -3);
    EXPECT_EQ(withDesc("Corvaneweb login failed").size(), 5u);
    EXPECT_EQ(withDesc("Corvaneweb login failed 5 times and is locked").size(), 16u);
    records_.clear();
    krel_udf::writeSummaries(true);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].level, 4);
    EXPECT_EQ(records_[0].desc(), "More Corvaneweb logins refused while locked.");
    EXPECT_EQ(records_[0].pieces[5], "14");
}

}  // namespace
