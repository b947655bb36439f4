// The XML configuration: accepted forms, refused files and their codes.
#include <gtest/gtest.h>

#include "plume_fixture.h"
#include "vectors.h"

namespace {

// Tests here write XML to a scratch file, load it, then check the returned code or the objects
// that the load built.
class Config : public plume_test::fixture {
protected:
    Config() : fixture(init_library | scratch_dir) {}
    // Loads the text as a configuration file into a fresh library state.
    int load_text(const std::string &xml) {
        // Restarting the library keeps cases apart: otherwise an appender "f" from one case could
        // satisfy a category of the next. Each call rewrites the same c.xml.
        plk_fini();
        plk_init();
        return plk_load_file(plume_test::write_file(dir + "/c.xml", xml).c_str());
    }
};

// A valid appender "f" for cases that test something else. Its `out_file` is required: the table
// below has the same appender without it, refused with PLK_E_APPENDER_XML.
const std::string kFile =
    "<appender name=\"f\" appender-type=\"file\" layout=\"basic\">"
    "<property name=\"out_file\" value=\"/dev/null\"/></appender>";

// The other properties are fixed to accepted values, so a refused case can only be due to the one
// argument it varies from "3", "10M" and "1G".
std::string rolling(const std::string &digits, const std::string &limit,
                    const std::string &dir_limit = "1G") {
    return "<appender name=\"r\" appender-type=\"rolling-file\" layout=\"pattern\">"
           "<property name=\"directory\" value=\"/tmp\"/><property name=\"prefix\" value=\"a\"/>"
           "<property name=\"digits\" value=\"" +
           digits + "\"/><property name=\"limit_size\" value=\"" + limit +
           "\"/><property name=\"limit_dir_size\" value=\"" + dir_limit + "\"/></appender>";
}

// Each row pairs one document with the code its load must return. Accepted forms come first, then
// refusals grouped by code: configuration, appender, category. A refused row should hold one
// mistake only, or its code no longer shows which rule was hit.
TEST_F(Config, CodesOfRefusedFiles) {
    // These lengths are refused for names and property values. No row loads 31 or 255 characters,
    // so the test does not pin where acceptance ends.
    const std::string long_name(32, 'n'), long_value(256, 'v');
    struct {
        std::string xml;
        // The rows fix the edges of some ranges. For `array_size`, 65536 loads while 0, 65537,
        // "12abc" and "-5" do not; for `digits`, 3 loads while 0 and 10 do not. The upper-case
        // LOGQ row has valid attributes, so its spelling alone is refused, and " f" shows that
        // appender names are matched without trimming blanks.
        int code;
    } cases[] = {
        {"<plume/>", 0},
        {"<plume>" + kFile +
             "<category name=\"c\" forward=\"basic\"><appender>f</appender></category></plume>",
         0},
        {"<plume>" + rolling("3", "10M") + "</plume>", 0},
        {"<plume><property name=\"array_size\" value=\"65536\"/></plume>", 0},
        {"", PLK_E_CONFIG},
        {"<plume>", PLK_E_CONFIG},
        {"<plume></plumex>", PLK_E_CONFIG},
        {"<other/>", PLK_E_CONFIG},
        {"<plume><property/></plume>", PLK_E_CONFIG},
        {"<plume><LOGQ storage=\"mem\" sync=\"cond\"/></plume>", PLK_E_CONFIG},
        {"<plume><logq storage=\"mem\"/></plume>", PLK_E_CONFIG},
        {"<plume><plumed/></plume>", PLK_E_CONFIG},
        {"<plume><plumed name=\"" + long_name + "\"/></plume>", PLK_E_CONFIG},
        {"<plume><property name=\"array_size\" value=\"0\"/></plume>", PLK_E_CONFIG},
        {"<plume><property name=\"array_size\" value=\"65537\"/></plume>", PLK_E_CONFIG},
        {"<plume><property name=\"array_size\" value=\"12abc\"/></plume>", PLK_E_CONFIG},
        {"<plume><property name=\"array_size\" value=\"-5\"/></plume>", PLK_E_CONFIG},
        {"<plume><property name=\"x\" value=\"" + long_value + "\"/></plume>", PLK_E_CONFIG},
        {"<plume><appender name=\"a\" appender-type=\"syslog\" layout=\"basic\"/></plume>",
         PLK_E_APPENDER_XML},
        {"<plume><appender name=\"a\" appender-type=\"stdout\" layout=\"fancy\"/></plume>",
         PLK_E_APPENDER_XML},
        {"<plume><appender appender-type=\"stdout\" layout=\"basic\"/></plume>",
         PLK_E_APPENDER_XML},
        {"<plume><appender name=\"" + long_name +
             "\" appender-type=\"stdout\" layout=\"basic\"/></plume>",
         PLK_E_APPENDER_XML},
        {"<plume><appender name=\"f\" appender-type=\"file\" layout=\"basic\"/></plume>",
         PLK_E_APPENDER_XML},
        {"<plume><appender name=\"a\" appender-type=\"stdout\" layout=\"basic\"><property "
         "name=\"p\" value=\"" +
             long_value + "\"/></appender></plume>",
         PLK_E_APPENDER_XML},
        {"<plume>" + rolling("0", "10M") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("10", "10M") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("x", "10M") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("3", "4G") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("3", "0") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("3", "10 K") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume>" + rolling("3", "10M", "0") + "</plume>", PLK_E_APPENDER_XML},
        {"<plume><category/></plume>", PLK_E_CATEGORY_XML},
        {"<plume><category name=\"c\" forward=\"loud\"/></plume>", PLK_E_CATEGORY_XML},
        {"<plume><category name=\"" + long_name + "\" forward=\"basic\"/></plume>",
         PLK_E_CATEGORY_XML},
        {"<plume><category name=\"c\" "
         "forward=\"basic\"><appender>nobody</appender></category></plume>",
         PLK_E_CATEGORY_XML},
        {"<plume>" + kFile +
             "<category name=\"c\" forward=\"basic\"><appender> f</appender></category></plume>",
         PLK_E_CATEGORY_XML},
        {"<plume>" + kFile +
             "<category name=\"c\" forward=\"basic\"><appender/></category></plume>",
         PLK_E_CATEGORY_XML},
        {"<plume><category name=\"c\" forward=\"level\"/></plume>", PLK_E_CATEGORY_XML},
        {"<plume><category name=\"c\" forward=\"level\"><property name=\"level\" "
         "value=\"LOUD\"/></category></plume>",
         PLK_E_CATEGORY_XML},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed XML identifies the row.
    for (auto &c : cases) EXPECT_EQ(load_text(c.xml), c.code) << c.xml;
    EXPECT_EQ(plk_load_file((dir + "/missing.xml").c_str()), PLK_E_OPEN);
    EXPECT_EQ(load_text("<plume>"), PLK_E_CONFIG);
    // PLK_E_CONFIG also covers well-formed files such as `<other/>`, so only the report's text
    // shows that the parser was what refused this one.
    EXPECT_TRUE(plume_test::errors::has(PLK_E_CONFIG, "xml parser: "));
}

TEST_F(Config, AcceptedFormsSelectWhatTheyName) {
    ASSERT_EQ(
        load_text("<root><x><plume><Category name=\"deep\" forward=\"noop\"/></plume></x></root>"),
        0);
    // The plume element was found two levels below the root, and "Category" was accepted with its
    // capital.
    EXPECT_NE(plk_get_category("deep"), nullptr);

    ASSERT_EQ(
        load_text(
            "<plume><logq storage=\"mem\" sync=\"nothing\"/><plumed name=\"nothing\"/></plume>"),
        0);
    // This pointer is used again after the next load_text, so the test relies on the factory
    // keeping its address across plk_fini and plk_init.
    plk_factory *f = plk_get_factory();
    EXPECT_STREQ(f->log_q.storage->name, "mem");
    // "nothing" names no known lock or writer type, yet the load succeeds with "sem" and
    // "process". An unknown appender type or layout is refused instead.
    EXPECT_STREQ(f->log_q.lock->name, "sem");
    EXPECT_STREQ(f->plumed.type->name, "process");

    ASSERT_EQ(
        load_text(
            "<plume><logq storage=\"apr-shm\" sync=\"cond\"/><logq storage=\"mem\" sync=\"noop\"/>"
            "<plumed name=\"thread\"/></plume>"),
        0);
    // With two logq elements the later one wins: "mem" and "noop" replace "apr-shm" and "cond".
    EXPECT_STREQ(f->log_q.storage->name, "mem");
    EXPECT_STREQ(f->log_q.lock->name, "noop");
    EXPECT_STREQ(f->plumed.type->name, "thread");

    // Two appender elements of one name: the second's kinds, the properties of both.
    ASSERT_EQ(
        load_text("<plume><appender name=\"a\" appender-type=\"stdout\" layout=\"basic\">"
                  "<property name=\"x\" value=\"1\"/><property name=\"y\" value=\"1\"/></appender>"
                  "<APPENDER name=\"a\" appender-type=\"noop\" layout=\"pattern\">"
                  "<property name=\"y\" value=\"2\"/></APPENDER></plume>"),
        0);
    plk_appender *a = plk_get_appender("a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->type->name, "noop");
    EXPECT_STREQ(a->layout->name, "pattern");
    // Only the first element sets x, so it survives the merge; both set y, and the later 2
    // replaces 1.
    EXPECT_STREQ(plk_prop_get(&a->props, "x"), "1");
    EXPECT_STREQ(plk_prop_get(&a->props, "y"), "2");

    // Appenders past the fourth are ignored.
    std::string xml = "<plume>";
    for (int i = 0; i < 5; ++i)
        xml += "<appender name=\"a" + std::to_string(i) +
               "\" appender-type=\"noop\" layout=\"noop\"/>";
    // A "level" category needs this property, as the refused rows show; lower-case "warn" is
    // accepted.
    xml += "<category name=\"c\" forward=\"level\"><property name=\"level\" value=\"warn\"/>";
    // The category also names a4, the fifth appender. The load must still return 0, not the code
    // for an unknown appender, and the count stops at 4.
    for (int i = 0; i < 5; ++i) xml += "<appender>a" + std::to_string(i) + "</appender>";
    ASSERT_EQ(load_text(xml + "</category></plume>"), 0);
    EXPECT_EQ(plk_get_category("c")->count, 4u);
}

// A refused file leaves nothing of itself behind, even what came before the failing element.
TEST_F(Config, RefusedFileIsNotHalfApplied) {
    // Everything before the category "bad" is valid, so the load has already met a queue, a
    // writer, an appender and a good category when it fails on "missing".
    std::string xml =
        "<plume><logq storage=\"mem\" sync=\"cond\"/><plumed name=\"thread\"/>" + kFile +
        "<category name=\"good\" forward=\"basic\"><appender>f</appender></category>"
        "<category name=\"bad\" forward=\"basic\"><appender>missing</appender></category></plume>";
    std::string path = plume_test::write_file(dir + "/bad.xml", xml);
    // This goes through plk_load, not plk_load_file as in load_text, so the flags checked below
    // cover the start of the queue, writer and appenders as well.
    EXPECT_EQ(plk_load(path.c_str()), PLK_E_CATEGORY_XML);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_CATEGORY_XML, "cfg load error:40"));
    EXPECT_EQ(plk_get_category("good"), nullptr);
    EXPECT_EQ(plk_get_appender("f"), nullptr);
    // The mask limits the check to these three flags; other bits may be set.
    EXPECT_EQ(plk_get_factory()->flags & (PLK_F_QUEUE | PLK_F_WRITER | PLK_F_APPENDERS_INIT), 0u);
}

TEST_F(Config, SampleConfigurationLoads) {
    std::string sample = krel_test::source_path("logging/conf/plume-sample.xml");
    ASSERT_EQ(plk_load_file(sample.c_str()), 0);
    plk_category *c = plk_get_category("krel");
    ASSERT_NE(c, nullptr);
    // ASSERT, because `appenders[0]` is read next.
    ASSERT_EQ(c->count, 1u);
    // Every piece of an audit record reaches the line.
    plk_appender *a = c->appenders[0];
    // The test drives the layout by hand, in the order init, format, destroy, so the line can be
    // checked in memory without logging a record.
    ASSERT_EQ(a->layout->init(a), 0);
    // Keys and values alternate: six pairs make the 12 passed to format, which leaves out the
    // closing null.
    const char *pieces[] = {"group", "policy", "owner",   "hr",   "table",      "emp",  "column",
                            "ssn",   "result", "success", "desc", "ADD COLUMN", nullptr};
    char out[PLK_OUT_SIZE];
    uint32_t len;
    a->layout->format(a, "krel", 2, pieces, 12, out, &len);
    // Searching for a part of the line leaves whatever precedes "INFO" free to vary. Level 2 must
    // print as INFO, and "ADD COLUMN" must keep its blank.
    EXPECT_NE(std::string(out).find("INFO [krel] group=policy owner=hr table=emp column=ssn "
                                    "result=success desc=ADD COLUMN"),
              std::string::npos)
        << out;
    a->layout->destroy(a);
}

}  // namespace
