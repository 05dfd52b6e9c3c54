/*
 * Converts text between charsets through iconv, keeping one converter per thread and charset pair,
 * and builds the GBK, UTF-8 and UTF-16 helpers on convertCharset. convertCharset grows its output
 * as needed and, under the Substitute policy, puts '?' in the target charset for each
 * unconvertible input unit. Each call first resets its converter, so state left by an earlier call
 * on the same thread cannot carry over.
 */
#include "utility/text/charset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <utility>

#include "utility/log/hex_dump.h"
#include "utility/log/run_log.h"

namespace {

class IconvHandle {
public:
    // iconv_open takes the target first, hence the swapped order; a failed open stores
    // (iconv_t)-1, which valid() tests.
    IconvHandle(const char* from, const char* to) : handle_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }
    // iconv with null buffers returns the descriptor to its initial state.
    void reset() const { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t handle_;
};

// Opening a converter costs more than most conversions; keep one per thread
// and charset pair.
const IconvHandle& converterFor(const char* from, const char* to) {
    // thread_local because an iconv descriptor carries conversion state; map nodes never move, so
    // the returned reference stays valid. A failed open is cached as well, so that pair keeps
    // failing without a reopen.
    thread_local std::map<std::pair<std::string, std::string>, IconvHandle> converters;
    auto key = std::make_pair(std::string(from), std::string(to));
    auto it = converters.find(key);
    if (it == converters.end()) {
        it = converters.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(from, to))
                 .first;
    }
    return it->second;
}

std::size_t unitSize(const char* charset) {
    // Two-byte units for UCS-2 and UTF-16 names, one byte otherwise; gives both the input step
    // past a bad unit and the width of '?'.
    return (std::strncmp(charset, "UCS-2", 5) == 0 || std::strncmp(charset, "UTF-16", 6) == 0) ? 2 : 1;
}

}  // namespace

std::optional<std::string> convertCharset(std::string_view input, const char* from, const char* to,
                                          InvalidInput policy) {
    const IconvHandle& converter = converterFor(from, to);
    if (!converter.valid()) return std::nullopt;
    converter.reset();

    std::string output;
    output.resize(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t skip = unitSize(from);
    // For a two-byte target '?' is written low byte first, as UTF-16LE and UCS-2LE expect.
    const std::string substitute = unitSize(to) == 2 ? std::string("?\0", 2) : std::string("?");

    while (inLeft > 0) {
        std::size_t rc = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            std::size_t used = out - output.data();
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
            continue;
        }
        // EILSEQ or EINVAL (truncated sequence at the end)
        if (policy == InvalidInput::Fail) return std::nullopt;
        // One unit is dropped per error, so a bad GBK sequence gives one '?' per rejected byte:
        // 'A', byte 0xFF, 'B' becomes "A?B". Fewer than a unit left at the end is dropped as it
        // is.
        std::size_t drop = inLeft < skip ? inLeft : skip;
        in += drop;
        inLeft -= drop;
        if (outLeft < substitute.size()) {
            std::size_t used = out - output.data();
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
        }
        std::memcpy(out, substitute.data(), substitute.size());
        out += substitute.size();
        outLeft -= substitute.size();
        converter.reset();
    }
    output.resize(out - output.data());
    return output;
}

std::string gbkToUtf8(std::string_view gbk) {
    if (!hasNonAscii(gbk)) return std::string(gbk);
    return *convertCharset(gbk, "GBK", "UTF-8", InvalidInput::Substitute);
}

std::string utf8ToGbk(std::string_view utf8) {
    if (!hasNonAscii(utf8)) return std::string(utf8);
    return *convertCharset(utf8, "UTF-8", "GBK", InvalidInput::Substitute);
}

bool hasNonAscii(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return true;
    return false;
}

bool isValidUtf8(std::string_view bytes) {
    // Pure ASCII is valid UTF-8 with no conversion; otherwise the strict conversion to UTF-16LE
    // succeeds only for valid input.
    return !hasNonAscii(bytes) || convertCharset(bytes, "UTF-8", "UTF-16LE", InvalidInput::Fail).has_value();
}

std::u16string toWide(std::string_view local, LocalCodepage codepage) {
    const char* from = codepage == LocalCodepage::Utf8 ? "UTF-8" : "GBK";
    std::string bytes = *convertCharset(local, from, "UTF-16LE", InvalidInput::Substitute);
    // The bytes are UTF-16LE, so each pair is joined low byte first; an odd last byte is ignored.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return wide;
}

std::string toLocal(const std::u16string& wide, std::size_t bufferLength, LocalCodepage codepage) {
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    const char* to = codepage == LocalCodepage::Utf8 ? "UTF-8" : "GBK";
    // Cleared so that the logged error comes from this conversion.
    errno = 0;
    std::optional<std::string> local = convertCharset(bytes, "UTF-16LE", to, InvalidInput::Fail);
    // Strictly less leaves room for the terminating zero: with bufferLength 10, at most 9 bytes
    // fit.
    if (local && local->size() < bufferLength) return *local;

    int lastError = local ? E2BIG : errno;
    logLine("UNICODE2LOCAL error2, lastError=%d, wcslen=%d, bufferLen=%d\n", lastError,
            static_cast<int>(wide.size()), static_cast<int>(bufferLength));
    logLine("%s", hexDump(bytes.data(), static_cast<int>(bytes.size() < 10 ? bytes.size() : 10)).c_str());
    return std::string();
}
