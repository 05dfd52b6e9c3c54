#pragma once
// Rights text records for the tests, valid unless a field is changed.

#include <string>
#include <utility>
#include <vector>

using RightsFields = std::vector<std::pair<std::string, std::string>>;

inline RightsFields defaultRightsFields() {
    return {{"序号", "1"},         {"卡号", "1001"},     {"生效时间", "2024-01-01 00:00:00"},
            {"失效时间", "2030-12-31 23:59:59"}, {"时段", "0"}, {"读头", "255"},
            {"次数余额", "65535"},  {"位置", "未知"},     {"类型", "0"},
            {"反潜回", "0"},       {"包裹", "0"},       {"欠费", "0"},
            {"用户标志1", "0"},    {"用户标志2", "0"},  {"用户标志3", "0"}};
}

inline std::string rightsLine(const RightsFields& fields) {
    std::string line = "【";
    for (const auto& [name, value] : fields) line += name + "=" + value + ";";
    return line + "】";
}

// The default record with some values changed, by field name.
inline std::string rightsLineWith(const RightsFields& changes) {
    RightsFields fields = defaultRightsFields();
    for (const auto& [name, value] : changes)
        for (auto& field : fields)
            if (field.first == name) field.second = value;
    return rightsLine(fields);
}
