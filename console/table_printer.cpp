// The boxed table printer of the list reports and the report order (SET ORDER NO/ASC/DESC).
#include <stdio.h>

#include <algorithm>
#include <functional>

#include "command.h"
#include "commands.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

constexpr size_t kMaxWidth = 64;
int orderMode = 0;  // 0 table order, 1 ascending, 2 descending; never saved

void printCell(const std::string &cell, int width) {
    if (cell.size() > kMaxWidth) {
        printf("|%.*s...", int(kMaxWidth - 3), cell.c_str());
        return;
    }
    printf("|%s%*s", cell.c_str(), width - int(cell.size()), "");
}

int setOrder(Params &params, char *msg, int mode, const char *words) {
    if (!params.empty()) {
        snprintf(msg, kMsgSize, "%s", kParamsInvalid);
        return -1;
    }
    setOrderMode(mode);
    printf("%s\n", words);
    settingAudit(2, {"desc", words});
    return 0;
}

}  // namespace

int setOrderMode(int mode) {
    orderMode = mode;
    return 0;
}

void printBorder(std::vector<int> &widths) {
    for (int w : widths) printf("+%s", std::string(size_t(w), '-').c_str());
    printf("+\n");
}

// std::string compares its bytes as unsigned char, so the order is the byte order. Rows are
// sorted by their stored bytes; widths count the text as printed (control bytes escaped).
void printTable(std::vector<std::string> &headings, std::vector<std::vector<std::string>> &rows) {
    if (orderMode == 1)
        std::sort(rows.begin(), rows.end());
    else if (orderMode == 2)
        std::sort(rows.begin(), rows.end(), std::greater<std::vector<std::string>>());
    std::vector<std::vector<std::string>> printed;
    printed.reserve(rows.size());
    for (const auto &row : rows) {
        printed.emplace_back();
        for (size_t i = 0; i < headings.size(); ++i) printed.back().push_back(shown(row[i]));
    }
    std::vector<int> widths;
    for (size_t i = 0; i < headings.size(); ++i) {
        size_t w = headings[i].size();
        for (const auto &row : printed) w = std::max(w, row[i].size());
        widths.push_back(int(std::min(w, kMaxWidth)));
    }
    printBorder(widths);
    for (size_t i = 0; i < headings.size(); ++i) printCell(headings[i], widths[i]);
    printf("|\n");
    printBorder(widths);
    for (const auto &row : printed) {
        for (size_t i = 0; i < headings.size(); ++i) printCell(row[i], widths[i]);
        printf("|\n");
    }
    printBorder(widths);
}

void K3_ShowOrderMode() {
    printf("\n--------------------------------------------------\n");
    printf(" CLI DATA ARRANGEMENT         : %s ORDER\n", orderMode == 1   ? "ASCENDING"
                                                         : orderMode == 2 ? "DESCENDING"
                                                                          : "NO");
    printf("--------------------------------------------------\n");
}

int setOrderNo(Params &params, char *msg) { return setOrder(params, msg, 0, "SET ORDER NO"); }
int setOrderAsc(Params &params, char *msg) { return setOrder(params, msg, 1, "SET ORDER ASC"); }
int setOrderDesc(Params &params, char *msg) { return setOrder(params, msg, 2, "SET ORDER DESC"); }
