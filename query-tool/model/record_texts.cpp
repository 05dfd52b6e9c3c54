/*
 * Turns swipe records into the texts the dialog shows: list column titles with widths, one row of
 * texts per record, the multi-line details and the pass counts. listRow must keep the column order
 * of listColumns. The details use the same derived texts (open kind, verification, direction) as
 * the row.
 */
#include "query-tool/model/record_texts.h"

#include <cstdio>
#include <set>

#include "utility/record/swipe_verdict.h"
#include "utility/tables/code_tables.h"

const char* const kInitialSummary = "双击查询结果记录查看头像";

// Widths are in dialog units. Only the fourth title depends on birthdayAsOrg; the row's text in
// that column is always the birth date field.
std::vector<ListColumn> listColumns(const std::vector<std::string>& alias, bool birthdayAsOrg) {
    std::vector<ListColumn> columns = {
        {"时间", 160},         {"设备信息", 250},   {"姓名", 60},        {birthdayAsOrg ? "单位" : "生日", 70},
        {"性别", 40},          {"民族", 40},        {"证件号码", 160},   {"地址", 180},
        {"发证机关", 100},     {"生效日期", 80},    {"失效日期", 80},    {"服务验证结果", 100},
        {"开门方式", 80},      {"设备验证结果", 100}, {"设备方向", 80},  {"设备读头", 80},
        {"设备门号", 80},      {"备注", 80},        {"人员类别", 80},    {"相关联系人", 80},
    };
    // Example: alias {"", "X"} keeps "时间" and retitles column 1. A short alias leaves the
    // remaining titles at their defaults, and entries past the twentieth are ignored.
    for (std::size_t i = 0; i < alias.size() && i < columns.size(); ++i)
        if (!alias[i].empty()) columns[i].title = alias[i];
    return columns;
}

std::string verificationText(const std::string& code) { return code.empty() ? "未知" : resultText(code); }

// Twenty texts in listColumns order; kNumberColumn relies on the card number staying at index 6.
std::vector<std::string> listRow(const SwipeRecord& r, const TextRules& rules) {
    return {r.recvTimeText,
            r.info,
            r.name,
            r.birthDate,
            r.gender,
            r.ethnicGroup,
            r.cardNo,
            r.address,
            r.authority,
            r.validFrom,
            r.validTo,
            r.resultText,
            openKindText(r.openKind),
            verificationText(r.report.ctrlResult),
            directionText(directionOf(r, rules.keyIn, rules.keyOut)),
            r.report.reader,
            r.report.door,
            r.extraText,
            r.report.listCategory,
            r.report.listContact};
}

// Unlike the row, the details leave out the service's result text and join the validity dates into
// one line.
std::string detailsText(const SwipeRecord& r, const TextRules& rules) {
    const std::string br = "\r\n";
    return "时间：" + r.recvTimeText + br +                                                            //
           "姓名：" + r.name + "  " + (rules.birthdayAsOrg ? "部门：" : "生日：") + r.birthDate + br +  //
           "性别：" + r.gender + "  民族：" + r.ethnicGroup + br +                                      //
           "地址：" + r.address + br +                                                                  //
           "号码：" + r.cardNo + br +                                                                   //
           "发证机关：" + r.authority + br +                                                            //
           "生效时间：" + r.validFrom + " 到 " + r.validTo + br +                                       //
           "设备信息：" + r.info + br +                                                                 //
           "远程开门：" + openKindText(r.openKind) + br +                                               //
           "设备验证结果：" + verificationText(r.report.ctrlResult) + br +                              //
           "方向：" + directionText(directionOf(r, rules.keyIn, rules.keyOut)) + br +                   //
           "读头：" + r.report.reader + br +                                                            //
           "门号：" + r.report.door + br +                                                              //
           "备注：" + r.extraText + br +                                                                //
           "类别：" + r.report.listCategory + br +                                                      //
           "相关联系人：" + r.report.listContact;
}

// Counts every record once, as a success or a failure. Successes are split by direction, and the
// distinct card numbers are gathered per direction.
PassStatistics passStatistics(const std::vector<SwipeRecord>& records) {
    PassStatistics s;
    std::set<std::string> entering, leaving;
    for (const SwipeRecord& r : records) {
        ++s.total;
        // Failures stop here, so they add to neither the direction counts nor the person counts.
        if (!effectiveVerdict(r).passed) {
            ++s.failures;
            continue;
        }
        ++s.successes;
        // Uses the fixed texts, not the configured keys; any result other than 1 counts as an
        // exit.
        if (directionOf(r, "进", "出") == 1) {
            ++s.entries;
            entering.insert(r.cardNo);
        } else {
            ++s.exits;
            leaving.insert(r.cardNo);
        }
    }
    // Persons are distinct card numbers per direction. One card entering three times gives entries
    // 3 and enteringPersons 1; a card that both enters and leaves counts in both sets.
    s.enteringPersons = static_cast<int>(entering.size());
    s.leavingPersons = static_cast<int>(leaving.size());
    return s;
}

std::string statisticsLine(const PassStatistics& s) {
    // The buffer bounds the line at 511 bytes; snprintf cuts anything longer.
    char line[512];
    std::snprintf(line, sizeof line,
                  "共有%d条记录(其中成功=%d条,失败=%d条。成功小计：进人次=%d,出人次=%d,进人数=%d,出人数=%d)，"
                  "选中记录查看详细信息，双击记录打开头像原文件",
                  s.total, s.successes, s.failures, s.entries, s.exits, s.enteringPersons, s.leavingPersons);
    return line;
}
