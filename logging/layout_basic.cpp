// Layouts "basic" (level, category, first piece) and "noop" (nothing).
#include <string.h>

#include "internal.h"

namespace plk {
// Every formatted text ends with its line end, also when cut to fit: a cut line must not run
// into the next record's line.
void finish_line(char *out, uint32_t *out_len, int n) {
    uint32_t len = n < 0 ? 0 : (uint32_t)n;
    if (len > PLK_OUT_SIZE - 1) len = PLK_OUT_SIZE - 1;
    if (len == PLK_OUT_SIZE - 1 && out[len - 1] != '\n') out[len - 1] = '\n';
    out[len] = '\0';
    *out_len = len;
}

bool check_out(char *out, uint32_t *out_len) {
    if (!out)
        PLK_REPORT(PLK_E_ARG, "out_buf is null");
    else if (!out_len)
        PLK_REPORT(PLK_E_ARG, "out_buf_len is null");
    return out && out_len;
}
}  // namespace plk

namespace {

int zero(plk_appender *) { return 0; }
void nothing(plk_appender *, char *) {}

int basic_format(plk_appender *, const char *category, uint32_t level, const char *const *pieces,
                 uint32_t count, char *out, uint32_t *out_len) {
    if (!plk::check_out(out, out_len)) return PLK_E_ARG;
    int n = plk_snprintf(out, PLK_OUT_SIZE, "%-5s[%s] - %s\n", plk_levelToString(level), category,
                         count > 0 && pieces ? pieces[0] : nullptr);
    plk::finish_line(out, out_len, n);
    return 0;
}

int noop_format(plk_appender *, const char *, uint32_t, const char *const *, uint32_t, char *out,
                uint32_t *out_len) {
    if (!plk::check_out(out, out_len)) return PLK_E_ARG;
    out[0] = '\0';
    *out_len = 0;
    return 0;
}

}  // namespace

extern "C" {
const plk_layout_type plk_layout_type_basic = {"basic", zero, basic_format, nothing, zero};
const plk_layout_type plk_layout_type_noop = {"noop", zero, noop_format, nothing, zero};
}
