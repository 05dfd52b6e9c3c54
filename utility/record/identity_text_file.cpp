/*
 * Writes a record's text once into a capped folder, named after its card number; only 18-character
 * numbers that are plain file names get a file.
 */
#include "utility/record/identity_text_file.h"

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

bool writeIdentityTextFile(const SwipeRecord& record, const FolderCaps& caps) {
    if (record.cardNo.empty()) return false;
    // Numbers of other lengths are passed over yet count as success; only an empty number returns
    // false.
    if (record.cardNo.size() != 18) return true;
    if (!isPlainFileName(record.cardNo)) {
        logLine("证件号码不能用作文件名，不写身份信息文件：%s\n", record.cardNo.c_str());
        return true;
    }
    // Any datagram can carry a number: capped like the bad-package files.
    CappedFolder::identityFiles("./xml").writeOnce(record.cardNo + ".txt", record.renderText(), caps);
    return true;
}

// Without caps, a default FolderCaps applies.
bool writeIdentityTextFile(const SwipeRecord& record) { return writeIdentityTextFile(record, FolderCaps{}); }
