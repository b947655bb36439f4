// Query-rule editor over libkrel's g_queryPriv table, and the rule's text form.
//
// A rule is identified by its key (main type + 150 x (thread type + 1)) and its two pattern
// texts compared exactly; its privilege is decAction (0 no, 1 yes). Callers hold confLock().
#ifndef KREL_UDF_CONF_QUERY_EDITOR_H
#define KREL_UDF_CONF_QUERY_EDITOR_H

#include <ostream>
#include <string>

#include "k3edit/query_bounds.h"
#include "krel/k3_types.h"

using k3edit::kQueryPatternMax;
using k3edit::kQueryTypeNameMax;

// Index of the statement-type name in sqlType (exact bytes), or -1.
int parseQueryType(const std::string &queryType);

// Comma-separated items over a stream: a comma goes before every item unless the stream's
// write position is at its start. Strings are quoted (nothing escaped), plain C texts and
// integers are written bare.
class csv_ostream {
public:
    explicit csv_ostream(std::ostream &os) : os_(os) {}
    csv_ostream &operator<<(const std::string &quoted);
    csv_ostream &operator<<(const char *bare);
    csv_ostream &operator<<(int value);

private:
    void separate();
    std::ostream &os_;
};

// The rule line: main type name (or NULL), "main pattern", thread type name (or NULL),
// "thread pattern", decAction.
std::ostream &operator<<(std::ostream &os, const K3QueryPriv &rule);

namespace query_priv {

unsigned size();
// The rule of a row, or null outside 0..count-1.
const K3QueryPriv *get(int row);
// Field col of a row: 0 queryType, 1 queryPattern, 2 p_queryType, 3 p_queryPattern,
// 4 decAction (numbers in decimal); "" for no such row or column.
std::string get(int row, int col);

// Sets a rule's privilege: 2 changed, 1 added, 0 refused (a type that is neither a name of
// sqlType nor "" for none, a text too long or holding a control character, or libkrel's insert
// refused it: table full, a pattern that does not compile).
// The audit record is written at once, or, with `deferred`, its message is handed back for the
// caller to write once the table is saved; a refusal audits nothing.
int set(const std::string &queryType1, const std::string &pattern1, const std::string &queryType2,
        const std::string &pattern2, int priv, std::string *deferred = nullptr);
// Removes a rule (the last row moves into its place): 3 removed, 0 no such rule or refused
// texts. Any type word is looked up (one sqlType lacks finds a rule stored without a type, as
// earlier builds stored such words). Audit as for set.
int remove(const std::string &queryType1, const std::string &pattern1,
           const std::string &queryType2, const std::string &pattern2,
           std::string *deferred = nullptr);

// Writes an editor's audit message (level 2, "policy", "desc").
void audit(const std::string &message);

}  // namespace query_priv

#endif
