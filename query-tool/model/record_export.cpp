/*
 * Turns the listed records into a CSV or tab-separated file and copies their photos beside it.
 * exportRecords first makes the photo folder and copies the photos row by row, checking cancel
 * before each row, and only then builds the whole text with exportText, which joins the lines from
 * exportLine. Nothing is written to the chosen file until every row has been handled, so a cancel
 * leaves that file untouched.
 */
#include "query-tool/model/record_export.h"

#include <cerrno>
#include <strings.h>

#include "query-tool/model/record_texts.h"
#include "utility/text/file_name.h"

namespace {

// A spreadsheet runs a cell that starts like this as a formula.
bool looksLikeFormula(const std::string& text) {
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

ExportKind exportKindFor(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.rfind('/');
    // A dot before the last slash belongs to a folder name: "out.d/list" is text, while "list.CSV"
    // is CSV.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ExportKind::Text;
    return strcasecmp(fileName.c_str() + dot + 1, "csv") == 0 ? ExportKind::Csv : ExportKind::Text;
}

std::string exportLine(const std::vector<std::string>& fields, ExportKind kind, int numberColumn,
                       const std::string& numberPrefix) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += kind == ExportKind::Csv ? ',' : '\t';
        // The formula check runs on the raw field, before the number prefix: in a CSV with the TAB
        // prefix, "-5" in the number column becomes TAB, apostrophe, "-5", and is then quoted.
        std::string field = looksLikeFormula(fields[i]) ? "'" + fields[i] : fields[i];
        if (static_cast<int>(i) == numberColumn) field = numberPrefix + field;
        line += kind == ExportKind::Csv ? quoted(field) : field;
    }
    return line + "\r\n";
}

std::string exportText(const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows,
                       ExportKind kind, bool numberTabPrefix) {
    if (rows.empty()) return "";
    // Keeps spreadsheets from turning an 18-digit number into a rounded figure.
    const std::string prefix = kind == ExportKind::Csv ? (numberTabPrefix ? "\t" : "'") : "";
    // The titles get column -1, which no index equals, so no title takes the number prefix.
    std::string text = exportLine(titles, kind, -1, "");
    for (const std::vector<std::string>& row : rows) text += exportLine(row, kind, kNumberColumn, prefix);
    return text;
}

std::string exportMessage(ExportResult result) {
    switch (result) {
    case ExportResult::Done: return "操作成功！";
    case ExportResult::Cancelled: return "导出已取消，原有文件未改动。";
    case ExportResult::FolderFailed: return "创建头像文件夹失败！";
    case ExportResult::DiskFull: return "写入输出文件失败，磁盘空间不足！原有文件未改动。";
    case ExportResult::FileFailed: break;
    }
    return "打开输出文件失败！";
}

ExportResult exportRecords(const ExportRequest& request, const std::atomic<bool>* cancel,
                           const std::function<void(std::size_t done, std::size_t total)>& progress) {
    const std::string photoFolder = request.path + "-image";
    if (!makeDirectory(photoFolder)) return ExportResult::FolderFailed;
    const std::size_t total = request.rows.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (cancel && cancel->load()) return ExportResult::Cancelled;
        const std::vector<std::string>& row = request.rows[i];
        const std::string number = row.size() > kNumberColumn ? row[kNumberColumn] : "";
        const std::string photo = number.empty() ? "" : recordPhotoPath(number, request.photo);
        // The photo keeps its own extension: number "123" with "./img/123.jpg" is copied to path +
        // "-image/123.jpg".
        if (!photo.empty()) copyFileWhole(photo, photoFolder + "/" + number + photo.substr(photo.rfind('.')));
        if (progress) progress(i + 1, total);
    }
    const ExportKind kind = exportKindFor(request.path);
    // errno is cleared first, so a value left over from an earlier call is not read as a disk-full
    // error.
    errno = 0;
    if (replaceFileWhole(request.path, exportText(request.titles, request.rows, kind, request.numberTabPrefix)))
        return ExportResult::Done;
    return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? ExportResult::DiskFull : ExportResult::FileFailed;
}
