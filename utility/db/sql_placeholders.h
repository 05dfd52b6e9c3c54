#pragma once
// Statements carry named, typed placeholders such as ":card<char[32]>" or
// ":photo<raw_long>". They are rewritten to "?" for ODBC; a name that
// appears more than once is one value bound at every place it appears.

#include <optional>
#include <string>
#include <vector>

enum class SqlType { Text, Int, Unsigned, Short, Long, BigInt, Double, Timestamp, LongRaw, LongText };

struct SqlPlaceholder {
    std::string name;
    SqlType type = SqlType::Text;
    std::size_t size = 0;  // char[N]: N
};

struct PreparedSql {
    std::string odbcText;                  // with "?" in place of each placeholder
    std::vector<SqlPlaceholder> inputs;    // distinct names, in order of first appearance
    std::vector<std::size_t> positions;    // for every "?": its index into `inputs`
};

// Throws std::invalid_argument for an unknown type such as ":x<float>".
PreparedSql prepareSql(const std::string& text);

// An "INSERT ... VALUES (...)" of one row as one statement of `rows` rows: the
// parenthesised list repeated, every copy with values of its own (input k of
// row r is input r * oneRow.inputs.size() + k). Nothing for a statement of
// another shape: placeholders outside its last VALUES list, anything but
// spaces or ";" after that list, or no placeholder at all.
std::optional<PreparedSql> repeatValuesRow(const PreparedSql& oneRow, std::size_t rows);
