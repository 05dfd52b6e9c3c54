#include "service/messages/swipe_parse.h"

#include <charconv>

#include "service/messages/id_block.h"
#include "utility/identity/id_text_decode.h"
#include "utility/log/hex_dump.h"
#include "utility/log/joined_line.h"
#include "utility/log/repeat_summary.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/tables/code_tables.h"

namespace tolvane::messages {

namespace {

// Anyone on the network can send junk: the same complaint is not written per message.
RepeatSummary oversizedBlocks("非法数据被忽略");
RepeatSummary overlongCodes("ERROR=>上报数据内容长度大于配置值");

// The files an identity block leaves: its raw bytes for each failed decode
// attempt, ./id.txt of a decoded card when that is switched on.
void keepIdBlockFiles(const SwipeParseNotes& notes, std::string_view body, const IdBlockSettings& settings,
                      int messageSequence) {
    IdDecodeOptions options;
    options.fixedPositions = settings.fixedPositions;
    options.saveBadBlocks = settings.saveBadBlocks;
    options.badFileCaps = settings.badFileCaps;
    options.packageSequence = messageSequence;
    saveBadIdBlocks(options, body.substr(0, kIdRawBlockSize), notes.failedIdAttempts);
    if (notes.idCardDecoded && settings.debugTextFile) writeTextFile("./id.txt", idDebugText(notes.idCard), "w");
}

// Every swipe logs this line: joined rather than formatted (each text up to
// a zero byte, as the format took it).
void joinParseResult(JoinedLine& line, const SwipeRecord& r, std::size_t length) {
    char size[24];
    const std::size_t sizeDigits = static_cast<std::size_t>(std::to_chars(size, size + sizeof size, length).ptr - size);
    line.add("消息解析结果：时间=").addText(r.recvTimeText);
    line.add(",信息=").addText(r.info);
    line.add(",姓名=").addText(r.name);
    line.add(",卡号=").addText(r.cardNo);
    if (!r.report.chipSerial.empty()) line.add("(").addText(r.report.chipSerial + ")");
    line.add(",设备名=").addText(r.report.deviceName);
    line.add("(").addText(r.report.deviceId);
    line.add("),门=").addText(r.report.door);
    line.add(",读头=").addText(r.report.reader);
    line.add(",方向=").add(directionText(directionOf(r, "进", "出")));
    line.add("(").addText(r.report.direction);
    line.add("),日志时间=").addText(r.report.logTime);
    line.add(",控制器结果=").add(resultText(r.report.ctrlResult));
    line.add("(").addText(r.report.ctrlResult);
    line.add("),消息类型=").add(recordTypeText(r.report.msgType));
    line.add(",消息子类型=").add(logKindText(r.report.msgSubtype));
    line.add(",size=").add(std::string_view(size, sizeDigits));
    line.add(r.valid ? ",valid=1\n" : ",valid=0\n");
}

// A zero byte in a text is rare: the line is joined whole and joined again
// with the texts cut only when the whole line holds one.
void logParseResult(const SwipeRecord& r, std::size_t length) {
    JoinedLine whole(JoinedLine::TextsWhole);
    joinParseResult(whole, r, length);
    if (!whole.holdsZero()) {
        logText(whole.text());
        return;
    }
    JoinedLine cut;
    joinParseResult(cut, r, length);
    logText(cut.text());
}

}  // namespace

SwipeRecord parseSwipe(std::string_view body, const std::string& source, PersonLookup& lookup, bool viaHttp,
                       const SwipeParseSettings& settings, int messageSequence, std::string* idPhoto) {
    std::string unwanted;
    SwipeParseNotes notes;
    const SwipeRecord r = parseSwipeFields(body, source, lookup, viaHttp, settings, idPhoto ? *idPhoto : unwanted, notes);
    if (settings.specialId) {
        if (notes.specialIdRead)
            logLine("时间 = %s, 信息 = %s, 卡号 = %s, 有效时间 = %s\n", r.recvTimeText.c_str(), r.info.c_str(),
                    r.cardNo.c_str(), r.validFrom.c_str());
        return r;
    }
    keepIdBlockFiles(notes, body, settings.idBlock, messageSequence);
    if (notes.oversizedBlock && oversizedBlocks.allow())
        logLine("非法数据被忽略：配置限制=%d，长度=%d，数据=%s", static_cast<int>(kIdBlockLimit),
                static_cast<int>(body.size()), hexDump(body.data(), static_cast<int>(body.size())).c_str());
    if (notes.overlongCode && overlongCodes.allow())
        logLine("ERROR=>上报数据内容长度大于配置值，配置=%d，实际=%d\n", static_cast<int>(kCodeLengthLimit),
                static_cast<int>(r.cardNo.size()));
    logParseResult(r, body.size());
    return r;
}

}  // namespace tolvane::messages
