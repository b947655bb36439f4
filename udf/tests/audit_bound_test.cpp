// The bound on audit records that callers cause at will: the counting unit on its own (with
// threads), and each bounded kind of record through the SQL functions.
#include <atomic>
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

TEST(RecordBoundTest, FirstOfAnIntervalInFullTheRestInOneSummary) {
    RecordBound b(3, 60);
    RecordBound::Summary due;
    int full = 0;
    for (int i = 0; i < 10; ++i) {
        full += b.admit(610 + i, 5, &due);
        EXPECT_EQ(due.count, 0u);
    }
    EXPECT_EQ(full, 3);
    EXPECT_EQ(b.due(659, false).count, 0u) << "the interval has not ended";
    // The next interval's first record brings the summary, and is itself written.
    EXPECT_TRUE(b.admit(670, 5, &due));
    EXPECT_EQ(due.count, 7u);
    EXPECT_EQ(due.amount, 35u);
    EXPECT_EQ(due.seconds, 670 - 613) << "from the first counted record";
    EXPECT_TRUE(b.admit(671, 0, &due));
    EXPECT_TRUE(b.admit(672, 0, &due));
    EXPECT_FALSE(b.admit(673, 1, &due));
    // A reading older than the current interval counts in it and ends nothing.
    EXPECT_FALSE(b.admit(659, 1, &due));
    EXPECT_EQ(due.count, 0u);
    // Without a further record: due once the interval ended, or everything at the end.
    EXPECT_EQ(b.due(700, false).count, 0u);
    RecordBound::Summary late = b.due(730, false);
    EXPECT_EQ(late.count, 2u);
    EXPECT_EQ(late.amount, 2u);
    EXPECT_EQ(b.due(730, true).count, 0u) << "taken once";
    // That summary began the new interval: its first records are written.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.admit(731, 0, &due));
    EXPECT_FALSE(b.admit(731, 4, &due));
    RecordBound::Summary last = b.due(731, true);
    EXPECT_EQ(last.count, 1u);
    EXPECT_EQ(last.amount, 4u);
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
    callers.clear();
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            RecordBound::Summary due;
            for (int i = 0; i < kEach; ++i) full += one.admit(6000, 0, &due);
        });
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(full.load(), kFirst);
    EXPECT_EQ(one.due(6060, false).count, uint64_t(kThreads) * kEach - kFirst);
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

// Each record any caller can cause: the first 16 of an interval in full, the rest in one
// summary, written before the next interval's first record or at the end.
TEST_F(BoundedAuditTest, EachKindWritesItsFirstRecordsThenASummary) {
    login();
    struct Kind {
        const char *what;
        std::function<void(int)> cause;
        std::vector<std::string> first;  // the start of a full record
        std::vector<std::string> summary;
    };
    const Kind kinds[] = {
        {"unknown session",
         [&](int i) { EXPECT_EQ(failedLogin(i), -4); },
         {"group", "status", "desc", "Corvaneweb login failed"},
         {"group", "status", "desc", "More Corvaneweb logins failed.", "count", "34", "seconds",
          "60"}},
        {"table info",
         [&](int i) {
             EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S("O"), S("T" + std::to_string(i)), S("c"))
                           .value,
                       1);
         },
         {"group", "policy", "ADD", "table info"},
         {"group", "policy", "desc", "More table info changes.", "count", "34", "seconds", "60"}},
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
         {"group", "status", "udf", "hash_raw_data", "number of hash", "102", "desc",
          "More hash statements.", "count", "34", "seconds", "60"}},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        krel_udf::resetBounds();
        records_.clear();
        for (int i = 0; i < 50; ++i) k.cause(i);
        ASSERT_EQ(records_.size(), 16u);
        for (const Record &r : records_) {
            ASSERT_GE(r.pieces.size(), k.first.size());
            EXPECT_EQ(std::vector<std::string>(r.pieces.begin(), r.pieces.begin() + k.first.size()),
                      k.first);
        }
        // The next interval's first record: the summary, then the record itself.
        boundClock_ += 60;
        records_.clear();
        k.cause(50);
        ASSERT_EQ(records_.size(), 2u);
        EXPECT_EQ(records_[0].pieces, k.summary);
        EXPECT_EQ(records_[0].level, records_[1].level);
        // Past the bound again: nothing written until the end, which writes the count.
        for (int i = 51; i < 100; ++i) k.cause(i);
        records_.clear();
        krel_udf::writeSummaries(true);
        ASSERT_EQ(records_.size(), 1u);
        EXPECT_EQ(records_[0].pieces[records_[0].pieces.size() - 3], "34");  // 49 - 15
    }
}

// The administrator's own records are never held back, and a summary that is due goes before
// them; a wrong response on a real session and the lock are counted like the others.
TEST_F(BoundedAuditTest, AdministratorRecordsAreWrittenAfterDueSummaries) {
    for (int i = 0; i < 40; ++i) failedLogin(i);
    EXPECT_EQ(withDesc("Corvaneweb login failed").size(), 16u);
    boundClock_ += 60;
    records_.clear();
    std::string sid = login();
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].desc(), "More Corvaneweb logins failed.");
    EXPECT_EQ(records_[0].pieces[5], "24");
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
