/*
 * Turns stored record rows into CSV text for the export: csvHeader gives the first line and
 * csvLine gives one line per row. csvLine passes every text field through gbkToUtf8 and then
 * csvCell, so each cell is UTF-8 and escaped the same way.
 */
#include "service/web/records_csv.h"

#include <vector>

#include "utility/record/swipe_verdict.h"
#include "utility/text/charset.h"

namespace tolvane::web {

std::string csvCell(const std::string& utf8) {
    std::string cell = utf8;
    // The prefix goes in before the quoting test, so -5 becomes '-5, and =1,2 becomes '=1,2
    // wrapped in quotes.
    if (!cell.empty() && std::string("=+-@\t\r").find(cell.front()) != std::string::npos) cell.insert(0, "'");
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        // Each quote is doubled inside the quoted cell, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvHeader() {
    return "\xEF\xBB\xBF"
           "id,time,name,number,device,direction,outcome,reason_code,result,controller_result,open_kind,reader,door,"
           "gender,ethnic,birth_date,address,authority,valid_from,valid_to,category,contact,remark,photo\r\n";
}

std::string csvLine(const StoredRecordRow& row) {
    const SwipeRecord& r = row.record;
    const SwipeVerdict verdict = effectiveVerdict(r);
    const std::vector<std::string> gbkCells = {
        r.recvTimeText, r.name,      r.cardNo,   r.info,        r.report.direction, verdict.passed ? "pass" : "refuse",
        verdict.reasonCode, r.resultText, r.report.ctrlResult, r.openKind, r.report.reader, r.report.door,
        r.gender,       r.ethnicGroup, r.birthDate, r.address, r.authority, r.validFrom, r.validTo,
        r.report.listCategory, r.report.listContact, r.extraText, row.hasPhoto ? "1" : "0"};
    std::string line = std::to_string(row.id);
    // The id leads unescaped as a plain number. The other cells follow in the header's column
    // order, each converted from GBK and then escaped.
    for (const std::string& cell : gbkCells) line += "," + csvCell(gbkToUtf8(cell));
    return line + "\r\n";
}

}  // namespace tolvane::web
