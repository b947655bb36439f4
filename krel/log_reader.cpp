// Readers of the audit files; see k3_log.h.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "internal.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

namespace {
// YYYYMMDD from "YYYYMMDD" or "YYYY-MM-DD" naming a day of the calendar; "" otherwise.
std::string dayOf(const std::string &date) {
    std::string d;
    // Dashes are dropped wherever they stand, so the layout has to be checked separately below.
    for (char c : date)
        if (c != '-') d += c;
    if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    // Refuses 20240-1-31, which also leaves eight digits but has its dashes in the wrong places.
    if (date.size() == 10 && (date[4] != '-' || date[7] != '-')) return std::string();
    // Refuses a half-dashed form such as 2024-0131, which is nine long.
    if (date.size() != 8 && date.size() != 10) return std::string();
    const int year = std::stoi(d.substr(0, 4)), month = std::stoi(d.substr(4, 2)),
              day = std::stoi(d.substr(6, 2));
    // February is given 29 days here; the leap test below then refuses 29 February in years such
    // as 2023 or 2100.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::string();
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::string();
    return d;
}
}  // namespace

bool Log::isDate(const std::string &date) { return !dayOf(date).empty(); }

Log::Log(const std::string &base) : base_(base) {}
Log::~Log() {}

bool Log::load(const std::string &date) {
    std::string day = dayOf(date);
    std::string home = krel::installDir();
    if (day.empty() || home.empty()) {
        // The callers ignore load's result, so the old lines must go, or a bad date would show the
        // previous day's.
        lines_.clear();
        cachedKey_.clear();
        return false;
    }
    std::string dir = home + "/log";
    std::string prefix = base_ + "-" + day + "-";
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // Accepts only digits between prefix and ending. For audit-20240131-12.log the prefix
            // is 15 long and the name 21, so the first non-digit from 15 must be at 17, the dot.
            if (n.size() > prefix.size() + 4 && n.compare(0, prefix.size(), prefix) == 0 &&
                n.compare(n.size() - 4, 4, ".log") == 0 &&
                n.find_first_not_of("0123456789", prefix.size()) == n.size() - 4)
                files.push_back(n);
        }
        closedir(d);
    }
    // Shorter names first puts the files in number order: -9.log comes before -10.log, which plain
    // string order would reverse.
    std::sort(files.begin(), files.end(), [&](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // Read again only when a file of that day changed.
    std::string key = day;
    // The key joins the day with each file's name, size and modification time, so an added,
    // removed or grown file changes it. With no files it is the day alone, and load still returns
    // true with no lines.
    for (const std::string &f : files) {
        struct stat st;
        if (stat((dir + "/" + f).c_str(), &st) == 0)
            key += "|" + f + ":" + std::to_string((long long)st.st_size) + ":" +
                   std::to_string((long long)st.st_mtim.tv_sec) + "." +
                   std::to_string((long long)st.st_mtim.tv_nsec);
    }
    if (key == cachedKey_) return true;
    lines_.clear();
    for (const std::string &f : files) {
        std::ifstream in(dir + "/" + f);
        for (std::string l; std::getline(in, l);) lines_.push_back(l);
    }
    // The key was taken before reading, so a file that grows meanwhile no longer matches it and is
    // read again on the next load.
    cachedKey_ = key;
    return true;
}

uint64_t Log::getNumTotalLines(const std::string &date) {
    load(date);
    return lines_.size();
}

const char *Log::getLog(const std::string &date, unsigned line) {
    load(date);
    // Lines count from 0 across all the day's files, and an index past the end gives an empty
    // string. The returned pointer refers to line_, so it holds only until the next getLog on this
    // object.
    line_ = line < lines_.size() ? lines_[line] : std::string();
    // The escapes that kept control bytes off the file undone; those of '=' and the backslash
    // stay, so that no value reads as a field of its own (see plk_unescape_line).
    line_.resize(strlen(plk_unescape_line(&line_[0])));
    return line_.c_str();
}

LogFactory::LogFactory() : audit_("audit") {}

LogFactory *LogFactory::getLogFactory() {
    // Built on the first call and shared by all callers, along with its Log's cached lines.
    static LogFactory factory;
    return &factory;
}

// Only type 0 has a log; callers must expect null for others and must not delete the result, which
// is a member of the factory.
Log *LogFactory::getLog(int type) { return type == 0 ? &audit_ : nullptr; }
