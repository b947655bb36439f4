// Compile-cost estimate of a query-rule pattern; see k3_query_cost.h. The walk mirrors the
// tokens of glibc's POSIX extended parser: where that parser would stop with an error, the walk
// reads the byte as a plain character and goes on, which can only raise the estimate.
#include "krel/k3_query_cost.h"

#include <limits.h>
#include <string.h>
#include <wchar.h>

#include <vector>

namespace {

typedef unsigned long long Count;
const Count kCap = 1ULL << 62;
// Deeper group nesting than this is refused outright (the parser recurses once per level).
const int kMaxDepth = 256;
// The parser's largest repetition count; larger numbers saturate here.
const Count kDupMax = 0x8000;
// Most anchors (a word boundary counts two) a pattern may hold under repetitions.
const Count kMaxRepeatedAnchors = 2;
// A loop over a part of n nodes that can match nothing adds n * n / this to the node count.
const Count kLoopScale = 16;
// Nodes of plain text outside repetitions count one per this many.
const Count kTextScale = 8;

Count add(Count a, Count b) { return a + b > kCap ? kCap : a + b; }
Count mul(Count a, Count b) {
    if (a == 0 || b == 0) return 0;
    return a > kCap / b ? kCap : a * b;
}

// Tree nodes, and anchors: those outside any repetition, and those under one (counted once per
// copy). Anchors make the parser duplicate the nodes they reach once per combination of
// conditions, so under a repetition their cost grows exponentially: "(\\b|^|$|\\B)*" alone
// runs for minutes. Those are allowed only two and weigh most; all multiply the node count.
// `empty`: the part can match the empty string (anchors and back-references count as such);
// `consumes`: it can match a character at all.
struct Size {
    Count nodes = 0;
    Count anchors = 0;
    Count copiedAnchors = 0;
    Count loops = 0;  // cost of loops over parts that can match nothing (see repeated)
    // Nodes of single characters, classes and brackets that no repetition copies: a plain run of
    // them is a chain the parser handles in linear time, so they weigh far less.
    Count text = 0;
    bool empty = false;
    bool consumes = true;
    void operator+=(const Size &o) {
        nodes = add(nodes, o.nodes);
        loops = add(loops, o.loops);
        text = add(text, o.text);
        anchors = add(anchors, o.anchors);
        copiedAnchors = add(copiedAnchors, o.copiedAnchors);
    }
};

class Estimator {
public:
    Estimator(const char *s, size_t n) : s_(s), n_(n), len_(n, 1) {
        // Byte length of each character, as the parser sees them in this locale: the bytes after
        // the first of a multibyte character are never syntax, whatever their value.
        if (MB_CUR_MAX > 1) {
            mbstate_t st;
            memset(&st, 0, sizeof st);
            for (size_t i = 0; i < n;) {
                mbstate_t before = st;
                size_t k = mbrtowc(nullptr, s + i, n - i, &st);
                if (k == (size_t)-1 || k == (size_t)-2 || k == 0) {
                    k = 1;
                    st = before;
                }
                len_[i] = k;
                i += k;
            }
        }
    }

    Count cost() {
        Size total = alternation(0);
        total.nodes = add(total.nodes, 2);  // end marker and its join
        if (total.copiedAnchors > kMaxRepeatedAnchors) return kCap;
        Count weight = add(add((total.anchors + 1) / 2, 4 * total.copiedAnchors), 1);
        return add(mul(add(total.nodes, total.loops), weight), total.text / kTextScale);
    }

private:
    const char *s_;
    size_t n_;
    std::vector<size_t> len_;
    size_t i_ = 0;
    bool tooDeep_ = false;

    // A single-byte character c at position p.
    bool is(size_t p, char c) const { return p < n_ && len_[p] == 1 && s_[p] == c; }

    Size alternation(int depth) {
        Size total = branch(depth);
        while (!tooDeep_ && is(i_, '|')) {
            ++i_;
            Size b = branch(depth);
            total += b;
            total.empty = total.empty || b.empty;
            total.consumes = total.consumes || b.consumes;
            total.nodes = add(total.nodes, 1);
        }
        return total;
    }

    Size branch(int depth) {
        Size total;
        total.empty = true;
        total.consumes = false;
        while (!tooDeep_ && i_ < n_ && !is(i_, '|') && !(depth > 0 && is(i_, ')'))) {
            Size e = expression(depth);
            total += e;
            total.empty = total.empty && e.empty;
            total.consumes = total.consumes || e.consumes;
        }
        return total;
    }

    Size expression(int depth) {
        Size e;
        size_t k = len_[i_];
        if (k > 1) {
            // A multibyte character is one node per byte, joined.
            e.text = 2 * k - 1;
            i_ += k;
            return repeated(e);
        }
        switch (s_[i_]) {
        case '(':
            ++i_;
            if (depth >= kMaxDepth) {
                tooDeep_ = true;
                e.nodes = kCap;
                return e;
            }
            e.empty = true;
            e.consumes = false;
            if (!is(i_, ')')) e = alternation(depth + 1);
            if (is(i_, ')')) ++i_;  // an unclosed group is refused by the parser
            e.nodes = add(e.nodes, 3);
            return repeated(e);
        case '[':
            e.text = 3;
            if (!bracket()) ++i_;  // an unclosed bracket is refused by the parser
            return repeated(e);
        case '^':
        case '$':
            ++i_;
            e.nodes = 1;
            e.anchors = 1;
            e.empty = true;
            e.consumes = false;
            return e;  // the parser takes no repetition after an anchor
        case '\\': return escaped();
        default:
            // Characters, '.', and operators where the parser would refuse them.
            ++i_;
            e.text = 1;
            return repeated(e);
        }
    }

    Size escaped() {
        Size e;
        if (i_ + 1 >= n_) {
            ++i_;
            e.nodes = 1;
            return e;
        }
        size_t k = len_[i_ + 1];
        char c = s_[i_ + 1];
        i_ += 1 + k;
        if (k > 1) {
            e.text = 2 * k - 1;
            return repeated(e);
        }
        switch (c) {
        case '<':
        case '>':
        case '`':
        case '\'':
            e.nodes = 1;
            e.anchors = 1;
            e.empty = true;
            e.consumes = false;
            return e;
        case 'b':
        case 'B':
            // A word boundary is an alternation of two anchors.
            e.nodes = 3;
            e.anchors = 2;
            e.empty = true;
            e.consumes = false;
            return e;
        case 'w':
        case 'W':
        case 's':
        case 'S': e.text = 3; return repeated(e);
        default:
            // A back-reference can match the empty string and stays a node of its own.
            e.empty = c >= '1' && c <= '9';
            if (e.empty)
                e.nodes = 1;
            else
                e.text = 1;
            return repeated(e);
        }
    }

    // One token of an interval at p: its length, its character, and whether the parser reads it
    // as a plain character ("\0" and "\," are; back-references and other escapes are not).
    struct Token {
        size_t len;
        char c;
        bool plain;
    };
    Token token(size_t p) const {
        if (len_[p] > 1) return {len_[p], 0, true};
        if (s_[p] != '\\' || p + 1 >= n_) return {1, s_[p], true};
        char c = s_[p + 1];
        if (len_[p + 1] > 1) return {1 + len_[p + 1], 0, true};
        bool plain = !strchr("123456789<>bBwWsS`'", c);
        return {2, c, plain};
    }

    // A number of an interval from p: false for no digits; stops at ',' or '}' or anything else.
    void number(size_t &p, Count &value, bool &any) const {
        value = 0;
        any = false;
        while (p < n_) {
            Token t = token(p);
            if (!t.plain || t.c < '0' || t.c > '9') return;
            value = value * 10 + (Count)(t.c - '0');
            if (value > kDupMax) value = kDupMax;
            any = true;
            p += t.len;
        }
    }

    bool isComma(size_t p) const {
        if (p >= n_) return false;
        Token t = token(p);
        return t.plain && t.c == ',';
    }

    // An interval "{m}", "{m,}", "{,n}" or "{m,n}" at i_: its bounds, or false (the parser
    // refuses the pattern there).
    bool interval(Count &lo, Count &hi, bool &unbounded) {
        size_t p = i_ + 1;
        bool anyLo = false, anyHi = false;
        number(p, lo, anyLo);
        unbounded = false;
        if (is(p, '}')) {
            if (!anyLo) return false;
            hi = lo;
        } else if (isComma(p)) {
            p += token(p).len;
            number(p, hi, anyHi);
            if (!is(p, '}')) return false;
            if (!anyLo) lo = 0;
            unbounded = !anyHi;
            if (!unbounded && lo > hi) return false;
        } else {
            return false;
        }
        i_ = p + 1;
        return true;
    }

    // The repetition operators after an element, each applied to the tree before it: the parser
    // builds one copy per count (two for '+'), plus its joining nodes. A loop over a part that
    // can match the empty string makes the closure tables cycle through all of its nodes, which
    // costs the parser far more than its size: "(a?){1,80}+" alone takes a fifth of a second.
    // Repeating a part that matches nothing but the empty string is worse still, and pointless:
    // such a pattern is refused.
    Size repeated(Size e) {
        while (i_ < n_ && len_[i_] == 1) {
            Count lo, hi;
            bool unbounded;
            char c = s_[i_];
            if (c == '*' || c == '+' || c == '?') {
                lo = c == '+' ? 1 : 0;
                hi = 1;
                unbounded = c != '?';
                ++i_;
            } else if (c != '{' || !interval(lo, hi, unbounded)) {
                return e;
            }
            if (!e.consumes) {
                e.nodes = kCap;
                return e;
            }
            e.nodes = add(e.nodes, e.text);
            e.text = 0;
            Count copies;
            if (lo > 0)
                copies = unbounded ? lo + 1 : hi;
            else
                copies = unbounded || hi == 0 ? 1 : hi;
            if (unbounded && e.empty) e.loops = add(e.loops, mul(e.nodes, e.nodes) / kLoopScale);
            e.nodes = add(mul(copies, add(e.nodes, 2)), 2);
            e.loops = mul(copies, e.loops);
            e.empty = e.empty || lo == 0;
            e.copiedAnchors = mul(copies, add(e.anchors, e.copiedAnchors));
            e.anchors = 0;
        }
        return e;
    }

    // Kind of the bracket token at p: ']' close, '-' range, '[' followed by '.', '=' or ':'
    // opens a symbol, anything else is a character.
    enum Kind { END, CHAR, CLOSE, RANGE, SYMBOL };
    Kind kind(size_t p) const {
        if (p >= n_) return END;
        if (len_[p] > 1) return CHAR;
        switch (s_[p]) {
        case ']': return CLOSE;
        case '-': return RANGE;
        case '[': return p + 1 < n_ && strchr(".=:", s_[p + 1]) && s_[p + 1] ? SYMBOL : CHAR;
        default: return CHAR;
        }
    }

    // One element at p (a character, or a "[.x.]", "[=x=]", "[:name:]" symbol); false when the
    // parser refuses it. `classLike` tells whether it was a class, which starts no range.
    bool element(size_t &p, bool acceptHyphen, bool &classLike) {
        classLike = false;
        Kind k = kind(p);
        if (k == END) return false;
        if (k == SYMBOL) {
            char delim = s_[p + 1];
            classLike = delim != '.';
            p += 2;
            if (p >= n_) return false;
            for (int j = 0;; ++j) {
                if (j >= 32) return false;
                char ch = s_[p++];
                if (p >= n_) return false;
                if (ch == delim && s_[p] == ']') break;
            }
            ++p;
            return true;
        }
        if (k == RANGE && !acceptHyphen && kind(p + 1) != CLOSE) return false;
        p += len_[p];
        return true;
    }

    // A bracket expression at i_ ('['): true with i_ after its closing ']'.
    bool bracket() {
        size_t p = i_ + 1;
        if (is(p, '^')) ++p;
        if (p >= n_) return false;
        bool first = true;
        for (;;) {
            bool classLike = false;
            // The first character may be ']' itself.
            if (first && kind(p) == CLOSE)
                ++p;
            else if (!element(p, first, classLike))
                return false;
            first = false;
            // A '-' before the closing ']' is a character, read as the next element.
            if (!classLike && kind(p) == RANGE && kind(p + 1) != CLOSE) {
                ++p;
                if (!element(p, true, classLike)) return false;
            }
            Kind k = kind(p);
            if (k == END) return false;
            if (k == CLOSE) break;
        }
        i_ = p + 1;
        return true;
    }
};

}  // namespace

extern "C" {

unsigned long K3_QueryPatternCost(const char *pattern) {
    if (!pattern) return 0;
    Count c = Estimator(pattern, strlen(pattern)).cost();
    return c > ULONG_MAX ? ULONG_MAX : (unsigned long)c;
}

int K3_QueryPatternAllowed(const char *pattern) {
    return K3_QueryPatternCost(pattern) <= K3_QUERY_PATTERN_BUDGET ? 1 : 0;
}

}  // extern "C"
