/*
 * Encodes swipe records in a flat byte format and keeps them in one spool file. Each record is the
 * mark byte, then length-prefixed texts: the valid flag, the ack number, six time numbers, then
 * the text fields in visitFields order. serializeRecord and deserializeRecords share that order,
 * so they agree field for field. RecordSpool wraps the file with append, read-all, whole
 * replacement and an emptiness test, each under its own mutex.
 */
#include "service/store/record_spool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "service/store/durable_append.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

// Starts each record; a different byte at a record start ends reading.
const char kRecordMark = 'R';

// Every field of a record, in one order for writing and reading.
template <class Record, class Visit>
void visitFields(Record& r, Visit visit) {
    // This list is the file format: adding, removing or reordering a field makes existing spool
    // files read with their fields shifted.
    for (auto* text : {&r.recvTimeText, &r.recvTimeCompact, &r.info, &r.cardNo, &r.validFrom, &r.name, &r.gender,
                       &r.ethnicGroup, &r.birthDate, &r.address, &r.validTo, &r.authority, &r.docExtra, &r.resultText,
                       &r.openKind, &r.extraText, &r.report.opaqueLeadText, &r.report.deviceId, &r.report.ctrlResult,
                       &r.report.logTime, &r.report.reader, &r.report.door, &r.report.direction, &r.report.deviceName,
                       &r.report.msgType, &r.report.msgSubtype, &r.report.opaqueTailText, &r.report.listCategory,
                       &r.report.listContact, &r.report.chipSerial})
        visit(*text);
}

void putText(std::string& out, const std::string& text) {
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    // Four length bytes, least significant first: a 300-byte text gets 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out += text;
}

bool getText(const std::string& in, std::size_t& at, std::string& text) {
    // Too few bytes left for a length prefix: false, with at unchanged.
    if (at + 4 > in.size()) return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    // Compared with the bytes left after the prefix, so a damaged length near 4 GiB is refused
    // without computing at + length.
    if (length > in.size() - at) return false;
    text.assign(in, at, length);
    at += length;
    return true;
}

// Pointers into r, valid while r lives; the same list serves writing and reading.
std::vector<int*> numbers(SwipeRecord& r) {
    return {&r.recvTime.year, &r.recvTime.month, &r.recvTime.day, &r.recvTime.hour, &r.recvTime.minute,
            &r.recvTime.second};
}

}  // namespace

std::string serializeRecord(const SwipeRecord& record) {
    // Copied because numbers and visitFields take non-const references.
    SwipeRecord r = record;
    std::string out(1, kRecordMark);
    putText(out, r.valid ? "1" : "0");
    putText(out, std::to_string(r.ackNo));
    for (int* n : numbers(r)) putText(out, std::to_string(*n));
    visitFields(r, [&](std::string& text) { putText(out, text); });
    return out;
}

bool deserializeRecords(const std::string& bytes, std::vector<SwipeRecord>& records) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] != kRecordMark) return false;
        ++at;
        SwipeRecord r;
        std::string value;
        bool ok = getText(bytes, at, value);
        // Only "1" reads as valid; any other text reads as not valid.
        r.valid = value == "1";
        ok = ok && getText(bytes, at, value);
        // strtoul and atoi give 0 for text they cannot parse, so only the length framing detects
        // damage, never a field's contents.
        r.ackNo = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        for (int* n : numbers(r)) {
            ok = ok && getText(bytes, at, value);
            *n = std::atoi(value.c_str());
        }
        visitFields(r, [&](std::string& text) { ok = ok && getText(bytes, at, text); });
        // A record cut short anywhere is dropped whole; records already pushed stay in `records`.
        if (!ok) return false;
        records.push_back(std::move(r));
    }
    return true;
}

std::string RecordSpool::append(const std::vector<SwipeRecord>& records) {
    // No records: nothing is written and "" reports success.
    if (records.empty()) return "";
    std::lock_guard<std::mutex> guard(lock_);
    std::string bytes;
    for (const SwipeRecord& r : records) bytes += serializeRecord(r);
    return appendDurably(path_, bytes);
}

std::vector<SwipeRecord> RecordSpool::readAll() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<SwipeRecord> records;
    // The result is ignored: a damaged tail is dropped and the records before it are returned.
    deserializeRecords(readWholeFile(path_), records);
    return records;
}

bool RecordSpool::replaceWith(const std::vector<SwipeRecord>& remaining) {
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing left to keep: the file is removed rather than rewritten, and a negative fileSize
    // also counts as success.
    if (remaining.empty()) return removeFile(path_) || fileSize(path_) < 0;
    std::string bytes;
    for (const SwipeRecord& r : remaining) bytes += serializeRecord(r);
    return replaceFileWhole(path_, bytes);
}

bool RecordSpool::empty() {
    std::lock_guard<std::mutex> guard(lock_);
    // Zero or negative size counts as empty.
    return fileSize(path_) <= 0;
}

}  // namespace tolvane::store
