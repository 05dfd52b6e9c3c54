/*
 * Maps the numeric codes controllers send, as decimal text or as numbers, to display texts and
 * machine tokens through fixed tables, and renders card numbers from two 32-bit halves. Each text
 * lookup first parses its code with decimalCode, whose -1 for bad input lies outside every table
 * and so reaches that table's fallback. kResultTexts and kResultCodes are indexed by the same
 * result code and must keep the same length and order.
 */
#include "utility/tables/code_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

// Indexed directly by result code 0 to 41; several codes share one text, so a text cannot be
// turned back into its code.
const std::array<const char*, 42> kResultTexts = {
    "成功", "未知", "时段错误", "超次", "无权限", "读头错误", "过期", "工作模式禁止", "内部错误", "解析号码失败",
    "过闸超时", "反潜回", "不支持", "未知错误", "失败", "未知", "未注册或者注册过期", "密码错误", "错误的同步类型",
    "错误的同步消息格式", "同步数据限制", "同步数据数量或者序号不规范", "网络状态未知", "网络断开", "网络恢复",
    "网络检查重启芯片", "网络检查重启设备", "防冲撞", "门禁人工锁定", "多门互锁", "读写卡失败", "组号错误",
    "系统状态详情", "黑名单", "存储错误", "未授权", "在内人数过多", "年龄限制", "证件过期", "未知", "未知", "已挂失",
};

// The same codes as tokens for machines (metrics labels, the live stream).
const std::array<const char*, 42> kResultCodes = {
    "ok", "unknown", "time_window", "count_limit", "not_in_list", "reader_error", "expired", "mode_forbidden",
    "internal_error", "unreadable_number", "passage_timeout", "antipassback", "unsupported", "unknown", "failed",
    "unknown", "not_registered", "wrong_password", "sync_error", "sync_error", "sync_error", "sync_error",
    "network", "network", "network", "network", "network", "anti_collision", "door_locked", "interlock",
    "card_io_error", "group_error", "system_status", "blacklisted", "storage_error", "not_authorized",
    "too_many_inside", "age_limit", "document_expired", "unknown", "unknown", "reported_lost",
};

// Indexed by log-kind code 0 to 9; logKindText appends one fallback entry after these.
const std::array<const char*, 10> kLogKindTexts = {
    "正常记录", "信号状态变化事件", "测试记录", "异常记录", "消防联动",
    "安全报警", "调试",             "更新配置", "系统维护", "远程操作",
};

const std::unordered_map<int, const char*>& operationTable() {
    // Keyed by the low byte of an operation code; some keys share a text (0x12 and 0x36, 0x32 and
    // 0x42).
    static const std::unordered_map<int, const char*> table = {
        {0x02, "设备搜索"},     {0x04, "保存基本配置"}, {0x06, "刷新统计"},       {0x08, "清除统计"},
        {0x0A, "重启设备"},     {0x0C, "获取门禁配置"}, {0x0E, "保存门禁配置"},   {0x10, "远程开门"},
        {0x12, "设置权限"},     {0x14, "删除权限"},     {0x16, "检查权限"},       {0x18, "清除权限"},
        {0x1A, "设置模式"},     {0x1C, "设置上报"},     {0x1E, "获取模式"},       {0x20, "取内容"},
        {0x22, "写内容"},       {0x24, "取门状态"},     {0x26, "设置时间"},       {0x28, "获取时间"},
        {0x30, "取日志"},       {0x32, "重新启动"},     {0x34, "获取权限"},       {0x36, "设置权限"},
        {0x38, "实时监控"},     {0x40, "清除日志"},     {0x42, "重新启动"},       {0x44, "消息确认"},
        {0x46, "清除缓存证件"}, {0x48, "清除程序"},     {0x50, "添加权限"},       {0x60, "备份配置"},
        {0x62, "备份出厂设置"}, {0x64, "恢复配置"},     {0x66, "恢复出厂设置"},   {0x70, "连接变化"},
        {0x80, "升级固件"},     {0x82, "蜂鸣器"},       {0x84, "扩展电源开关"},   {0x86, "迪文屏显示"},
        {0x88, "LED显示"},      {0x90, "条屏提示语"},   {0x92, "TTS放音"},        {0x94, "文本指令"},
        {0xE0, "内部未知请求源"}, {0xE1, "内部定时器"}, {0xE2, "内部初始化"},     {0xE3, "用户物理操作"},
        {0xE4, "拨号或者DHCP"}, {0xE5, "系统启动"},     {0xF1, "填充日志测试"},   {0xF3, "测试"},
        {0xFC, "参数错误"},     {0xFD, "校验错误"},     {0xFE, "格式错误"},       {0xFF, "非法命令"},
    };
    return table;
}

// A decimal code as the controllers send it; anything else is -1.
long decimalCode(std::string_view code) {
    // Nine digits keep the value below 10^9, so value * 10 cannot overflow a long even where long
    // is 32 bits; empty text, a longer one, a sign or any other byte gives -1.
    if (code.empty() || code.size() > 9) return -1;
    long value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string resultText(long code) {
    if (code < 0 || code >= static_cast<long>(kResultTexts.size())) return "未知";
    return kResultTexts[static_cast<std::size_t>(code)];
}

std::string resultText(std::string_view code) { return resultText(decimalCode(code)); }

const char* resultCode(std::string_view code) {
    const long value = decimalCode(code);
    if (value < 0 || value >= static_cast<long>(kResultCodes.size())) return "unknown";
    return kResultCodes[static_cast<std::size_t>(value)];
}

std::vector<std::string> allResultCodes() {
    std::vector<std::string> codes;
    for (const char* code : kResultCodes)
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.emplace_back(code);
    return codes;
}

std::string recordTypeText(std::string_view code) {
    switch (decimalCode(code)) {
    case 0: return "没有数据";
    case 1: return "事件记录";
    case 2: return "刷卡记录";
    case 3: return "操作日志";
    case 255: return "无效记录";
    default: return "未知类型";
    }
}

const std::string& logKindText(std::string_view code) {
    // Padded once: every swipe's parse-result line carries one.
    static const std::vector<std::string> padded = [] {
        std::vector<std::string> texts(kLogKindTexts.begin(), kLogKindTexts.end());
        // The extra last entry is the fallback and is padded like the rest; padding counts bytes,
        // and a text of 16 bytes or more is left as it is.
        texts.emplace_back("未知");
        for (std::string& text : texts)
            if (text.size() < 16) text.append(16 - text.size(), ' ');
        return texts;
    }();
    const long kind = decimalCode(code);
    // Returns a reference into the static vector, valid for the whole program; kind -1 or any kind
    // from 10 up selects the fallback entry.
    return kind >= 0 && kind < static_cast<long>(kLogKindTexts.size()) ? padded[static_cast<std::size_t>(kind)]
                                                                       : padded.back();
}

std::string operationText(long code) {
    // Only the low 8 bits are looked up, so 0x112 and 0x12 give the same text.
    auto it = operationTable().find(static_cast<int>(code & 0xFF));
    return it == operationTable().end() ? std::string() : it->second;
}

char identityCheckCharacter(std::string_view digits) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};
    if (digits.size() != 17) return '\0';
    int sum = 0;
    // The weighted digit sum modulo 11 picks the check character: for seventeen '1' digits the
    // weights add to 100, 100 % 11 = 1, giving '0'.
    for (std::size_t i = 0; i < 17; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return '\0';
        sum += (digits[i] - '0') * weights[i];
    }
    return checks[sum % 11];
}

std::string renderCardNumber(std::uint32_t high, std::uint32_t low, bool plainDecimal, bool forceLong) {
    char text[64];
    if (high != 0) {
        if (!forceLong) {
            int length = std::snprintf(text, sizeof text, "%08u%09u", high, low);
            // Length is 17 only when high < 10^8 and low < 10^9, e.g. high 12345678 and low 5 give
            // "12345678000000005" plus its check character; a wider half makes the text longer and
            // the 20-digit form is used.
            if (length == 17) return std::string(text) + identityCheckCharacter(text);
        }
        std::snprintf(text, sizeof text, "%010u%010u", high, low);
        return text;
    }
    if (plainDecimal) {
        std::snprintf(text, sizeof text, "%010u", low);
    } else {
        // Bits 16–23 and the low 16 bits as zero-padded decimal groups; bits 24–31 are not shown.
        // Low 0x00123456 gives "018,13398".
        std::snprintf(text, sizeof text, "%03d,%05d", static_cast<int>((low >> 16) & 0xFF), static_cast<int>(low & 0xFFFF));
    }
    return text;
}
