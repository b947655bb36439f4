// Layout "pattern": fields %{l} level, %{c} category, %{t#fmt} local time, %{N} the N-th piece,
// each with optional printf flags, width and precision ("%-5{l}"). The pattern is compiled
// once into literal runs and fields; values are inserted as text, never read as a pattern.
// A piece the record does not have prints as "(null)"; with the property `omit_missing` set,
// its field is left out together with the literal text just before it, so "%{1}=%{2} %{3}=%{4}"
// shows a two-piece record as "a=b".
#include <apr_time.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "internal.h"

namespace plk {
void finish_line(char *out, uint32_t *out_len, int n);
bool check_out(char *out, uint32_t *out_len);
}  // namespace plk

namespace {

const char kDefaultPattern[] = "%-5{l}[%{c}] - %{1}";
const size_t kMaxPattern = 1023;
const size_t kMaxFieldName = 127;

struct field {
    std::string literal;  // text before the field
    char spec;            // 'l', 'c', 't', 'p' (piece), 0 for the trailing literal
    uint32_t piece;       // 1-based
    std::string conv;     // "%-5s"
};

struct plk_pattern {
    std::vector<field> fields;
    std::string time_format;  // empty when the pattern has no time field
    bool omit_missing;
};

bool flag_char(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Flags, width and precision as for a text conversion: [-0]* [width] [.precision], each number
// within the output size.
bool conv_ok(const std::string &flags) {
    const char *p = flags.c_str();
    while (*p == '-' || *p == '0') ++p;
    for (int part = 0; part < 2; ++part) {
        if (part == 1) {
            if (*p != '.') break;
            ++p;
        }
        const char *start = p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p - start > 4 || (p > start && strtol(start, nullptr, 10) > PLK_OUT_SIZE)) return false;
    }
    return *p == '\0';
}

int compile(const char *pattern, plk_pattern *out) {
    if (strlen(pattern) > kMaxPattern) return PLK_E_PATTERN;
    std::string lit;
    for (const char *p = pattern; *p;) {
        const char *q = p;
        std::string flags;
        if (*q == '%') {
            ++q;
            while (flag_char(*q)) flags += *q++;
            if (*q != '{') {  // a '%' that starts no field is literal text
                lit += *p++;
                continue;
            }
        } else if (*q != '{') {
            lit += *p++;
            continue;
        }
        const char *name = q + 1, *close = strchr(name, '}');
        if (!close || (size_t)(close - name) > kMaxFieldName || !conv_ok(flags))
            return PLK_E_PATTERN;
        std::string fname(name, close);
        field f;
        f.literal.swap(lit);
        f.conv = "%" + flags + "s";
        f.piece = 0;
        if (fname.empty()) return PLK_E_PATTERN;
        if (fname[0] == 'l' || fname[0] == 'c') {
            f.spec = fname[0];
        } else if (fname[0] == 't') {
            f.spec = 't';
            size_t hash = fname.find('#');
            out->time_format = hash == std::string::npos ? "%H%M%S" : fname.substr(hash + 1);
        } else {
            if (fname.size() > 9 || fname.find_first_not_of("0123456789") != std::string::npos)
                return PLK_E_PATTERN;
            unsigned long n = strtoul(fname.c_str(), nullptr, 10);
            if (n < 1) return PLK_E_PATTERN;
            f.spec = 'p';
            f.piece = (uint32_t)n;
        }
        out->fields.push_back(std::move(f));
        p = close + 1;
    }
    field tail;
    tail.literal = lit + "\n";
    tail.spec = 0;
    tail.piece = 0;
    out->fields.push_back(std::move(tail));
    return 0;
}

int pattern_init(plk_appender *a) {
    const char *pattern = plk_prop_get(&a->props, "pattern");
    plk_pattern *pat = new plk_pattern;
    int rc = compile(pattern ? pattern : kDefaultPattern, pat);
    if (rc != 0) {
        PLK_REPORT(PLK_E_PATTERN, "invalid pattern[appender:%s]", a->name);
        delete pat;
        return rc;
    }
    pat->omit_missing = plk_prop_get_b_default(&a->props, "omit_missing", 0) != 0;
    a->layout_state = pat;
    return 0;
}

int pattern_format(plk_appender *a, const char *category, uint32_t level, const char *const *pieces,
                   uint32_t count, char *out, uint32_t *out_len) {
    if (!plk::check_out(out, out_len)) return PLK_E_ARG;
    plk_pattern *pat = a ? (plk_pattern *)a->layout_state : nullptr;
    if (!pat) {
        out[0] = '\0';
        *out_len = 0;
        return PLK_E_ARG;
    }
    char now[1024] = {0};
    if (!pat->time_format.empty()) {
        apr_time_exp_t e;
        plk::local_time(plk_time_now(), &e);
        plk::format_time(now, sizeof now, pat->time_format.c_str(), &e);
    }
    size_t at = 0;
    const size_t end = PLK_OUT_SIZE - 1;
    bool cut = false;
    auto put = [&](const char *s, size_t n) {
        size_t take = n < end - at ? n : end - at;
        memcpy(out + at, s, take);
        at += take;
        if (take < n) cut = true;
    };
    for (const field &f : pat->fields) {
        const size_t mark = at;
        const bool was_cut = cut;
        put(f.literal.data(), f.literal.size());
        if (f.spec == 0) continue;
        const char *v = nullptr;
        if (f.spec == 'l')
            v = plk_levelToString(level);
        else if (f.spec == 'c')
            v = category;
        else if (f.spec == 't')
            v = now;
        else if (pieces && f.piece <= count)
            v = pieces[f.piece - 1];
        if (!v && f.spec == 'p' && pat->omit_missing) {
            at = mark;
            cut = was_cut;
            continue;
        }
        if (f.conv.size() == 2) {  // plain "%s"
            if (!v) v = "(null)";
            put(v, strlen(v));
            continue;
        }
        char buf[PLK_OUT_SIZE];
        int n = plk_snprintf(buf, sizeof buf, f.conv.c_str(), v);
        put(buf, n < 0 ? 0 : (size_t)n);
    }
    out[at] = '\0';
    plk::finish_line(out, out_len, cut ? (int)end : (int)at);
    return 0;
}

void pattern_free(plk_appender *, char *) {}

int pattern_destroy(plk_appender *a) {
    if (!a) {
        PLK_REPORT(PLK_E_ARG, "appender is null");
        return PLK_E_ARG;
    }
    delete (plk_pattern *)a->layout_state;
    a->layout_state = nullptr;
    return 0;
}

}  // namespace

extern "C" const plk_layout_type plk_layout_type_pattern = {"pattern", pattern_init, pattern_format,
                                                            pattern_free, pattern_destroy};
