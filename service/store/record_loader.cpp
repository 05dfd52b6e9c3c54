#include "service/store/record_loader.h"

#include <cstdio>

#include "service/store/record_store_settings.h"
#include "utility/db/connection_pool.h"
#include "utility/log/text_file.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {

void printConsole(const std::string& gbk) {
    std::string utf8 = gbkToUtf8(gbk);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

std::string photoExtension() {
    const LoadedPhotoSettings& photo = loadedPhotoSettings();
    return photo.parseImage && photo.convertImage ? "jpg" : photo.parseImage ? "bmp" : "wlt";
}

}  // namespace

std::vector<SwipeRecord> loadRecords(const std::string& from, const std::string& to, const std::string& nameFilter,
                                     const std::string& numberFilter) {
    return loadRecordsWith(recordLoadQuery(), from, to, nameFilter, numberFilter);
}

std::vector<SwipeRecord> loadRecordsWith(const std::string& queryText, const std::string& from, const std::string& to,
                                         const std::string& nameFilter, const std::string& numberFilter) {
    std::vector<SwipeRecord> records;
    PooledConnection connection(0, __FILE__, __LINE__);
    if (!connection) {
        printConsole("ERROR: failed to get connection\n");
        return records;
    }
    try {
        DbStream query(*connection.get(), queryText);
        query << from << to << nameFilter << numberFilter;
        while (!query.eof()) {
            SwipeRecord r = SwipeRecord::blank();
            query >> r.recvTimeText >> r.name >> r.gender >> r.ethnicGroup >> r.birthDate >> r.address >> r.cardNo >>
                r.authority >> r.validFrom >> r.validTo >> r.info >> r.resultText >> r.openKind >> r.report.ctrlResult >>
                r.report.direction >> r.report.reader >> r.report.door >> r.extraText >> r.report.listMemo15 >>
                r.report.listMemo9;
            DbLongRaw photo;
            query >> photo;
            if (isPlainFileName(r.cardNo)) {
                makeDirectory("./tmp");
                writeTextFile("./tmp/" + r.cardNo + "." + photoExtension(), photo.bytes, "wb");
            }
            records.push_back(std::move(r));
        }
        connection.release(true);
    } catch (const DbError& error) {
        printConsole("ERROR:" + exceptionReport(__FILE__, __LINE__, error) + "\n");
        connection.release(false, error.outage());
    }
    return records;
}
