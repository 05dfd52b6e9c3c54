/*
 * Loads the two state files into a bounded AntibackCardTable at start and hands the kept contents
 * to AntibackStateWriter. After that, every stored card change is mirrored as a record for the
 * writer. Reads and writes go to the table; the state files are read only once, while writer_ is
 * constructed. A card evicted from the table becomes a removal record in both files. The
 * configuration block lives in its own file and is read again on each search.
 */
#include "service/antipassback/antiback_state.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "service/antipassback/antiback_state_format.h"
#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::antipassback {

namespace {

// Far above what the largest bound writes; a larger file is not the service's.
constexpr std::size_t kMaxStateFileBytes = 256u * 1024 * 1024;

const char* const kPositionSection = "pos";
const char* const kRemainingSection = "remain";

// The file's entries; `writable` false when it exists but cannot be read.
StateFileText readStateFile(const std::string& path, const char* section, int fallback, bool& writable) {
    // Starts true, so a missing file counts as writable and yields no entries.
    writable = true;
    if (!fileExists(path)) return {};
    // Reading one byte past the limit tells a larger file apart from one of exactly the limit.
    std::optional<std::string> bytes = readFileStart(path, kMaxStateFileBytes + 1);
    if (!bytes || bytes->size() > kMaxStateFileBytes) {
        logLine("错误：反潜回及余次服务未能读取%s，本次运行不改写该文件\n", path.c_str());
        writable = false;
        return {};
    }
    return parseStateFile(*bytes, section, fallback);
}

}  // namespace

AntibackFiles::AntibackFiles(std::string folder, std::size_t maxCards, std::chrono::milliseconds batchInterval)
    : folder_(std::move(folder)), cards_(maxCards), writer_(loadCards(), batchInterval) {}

std::array<AntibackStateWriter::File, 2> AntibackFiles::loadCards() {
    std::array<AntibackStateWriter::File, 2> files;
    AntibackStateWriter::File& positions = files[AntibackStateWriter::kPositions];
    AntibackStateWriter::File& remaining = files[AntibackStateWriter::kRemaining];
    positions.path = folder_ + "/antiback.ini";
    positions.section = kPositionSection;
    remaining.path = folder_ + "/remain.ini";
    remaining.section = kRemainingSection;

    StateFileText positionText = readStateFile(positions.path, kPositionSection, antiback::kFree, positions.writable);
    StateFileText remainingText =
        readStateFile(remaining.path, kRemainingSection, antiback::kUnlimited, remaining.writable);
    // Each file's line ending as read is handed to the writer.
    positions.lineEnd = positionText.lineEnd;
    remaining.lineEnd = remainingText.lineEnd;
    // Positions load before counts, and each load appends droppable cards to the age list, so file
    // order becomes eviction order. A key found in both files moves to its place in the count
    // file's order.
    for (const auto& [key, value] : positionText.entries) cards_.load(key, value, std::nullopt);
    for (const auto& [key, value] : remainingText.entries) cards_.load(key, std::nullopt, value);
    // Checked before trimming, so the bound message is logged once when the files already fill the
    // table.
    if (cards_.size() >= cards_.maxCards()) noteBoundReached();
    cards_.trimToBound();

    // The files as the writer starts from: the cards kept.
    cards_.forEach([&](const std::string& key, std::optional<int> position, std::optional<int> count) {
        if (position) positions.entries[key] = std::to_string(*position);
        if (count) remaining.entries[key] = std::to_string(*count);
    });
    return files;
}

int AntibackFiles::position(const std::string& key) { return cards_.position(key).value_or(antiback::kFree); }

int AntibackFiles::remaining(const std::string& key) {
    return cards_.remaining(key).value_or(antiback::kUnlimited);
}

bool AntibackFiles::setPosition(const std::string& key, int value) {
    // A card the table did not store is not recorded, so the writer only gets cards the table
    // holds.
    if (!stored(cards_.setPosition(key, value))) return false;
    writer_.record(AntibackStateWriter::kPositions, key, std::to_string(value));
    return true;
}

bool AntibackFiles::setRemaining(const std::string& key, int value) {
    if (!stored(cards_.setRemaining(key, value))) return false;
    writer_.record(AntibackStateWriter::kRemaining, key, std::to_string(value));
    return true;
}

bool AntibackFiles::stored(const AntibackCardTable::Outcome& outcome) {
    // An evicted card is removed from both files, because the table forgets both of its fields.
    if (outcome.evicted) {
        writer_.record(AntibackStateWriter::kPositions, *outcome.evicted, std::nullopt);
        writer_.record(AntibackStateWriter::kRemaining, *outcome.evicted, std::nullopt);
    }
    // A refused new card also counts as reaching the bound; noteBoundReached logs only the first
    // time.
    if (outcome.evicted || !outcome.stored) noteBoundReached();
    return outcome.stored;
}

void AntibackFiles::noteBoundReached() {
    if (boundLogged_) return;
    boundLogged_ = true;
    logLine("反潜回及余次服务：卡数已达上限%zu，此后先忘记最早写入位置且无权限的卡\n", cards_.maxCards());
}

std::optional<std::string> AntibackFiles::configBlock() const {
    std::ifstream in(configBlockPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of any other size is treated as absent.
    if (bytes.size() != antiback::kConfigBlockSize) return std::nullopt;
    return bytes;
}

bool AntibackFiles::keepConfigBlock(std::string_view block) const {
    std::error_code ignored;
    // A creation error is not reported here; the result of the write decides the return.
    std::filesystem::create_directories(folder_ + "/data", ignored);
    return replaceFileWhole(configBlockPath(), block);
}

}  // namespace tolvane::antipassback
