#include "service/lists/list_loading.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"

namespace tolvane::lists {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The next line's first kListLineLimit bytes, up to a zero byte; the rest of
// a longer line is read past, not kept (a line without an end is never held
// whole) and not taken for a line of its own (a name from a web service
// could otherwise end in a key of its choosing). False at the end.
bool readListLine(FILE* file, std::string& line) {
    line.clear();
    bool read = false;
    for (int c; (c = getc_unlocked(file)) != EOF;) {
        read = true;
        if (c == '\n') break;
        if (line.size() < kListLineLimit) line.push_back(static_cast<char>(c));
    }
    line.resize(std::strlen(line.c_str()));
    return read;
}

}  // namespace

bool loadListFile(KeySet& keys, const std::string& path, const ConversionMap& conversion,
                  AttributeTable& attributes) {
    std::unique_ptr<FILE, FileCloser> file(openFile(path, "rb"));
    if (!file) return false;
    std::string line;
    while (readListLine(file.get(), line)) {
        std::optional<ListLine> parsed = parseListLine(line);
        if (!parsed) continue;
        const std::string key = convertKey(parsed->key, conversion);
        if (parsed->attributes) attributes.replace(key, std::move(*parsed->attributes));
        keys.insert(key);
    }
    return true;
}

bool loadListFromDatabase(KeySet& keys, const std::string& sql, const std::string& connectionString,
                          const ConversionMap& conversion, AttributeTable& attributes) {
    if (sql.empty() || connectionString.empty()) return true;
    DbConnection connection;
    try {
        connection.open(connectionString, true);
        DbStream query(connection, sql);
        const std::string now = timeText("%Y-%m-%d %H:%M:%S", false);
        for (std::size_t i = 0; i < query.placeholderCount() && i < 2; ++i) query << now;
        while (!query.eof()) {
            std::string key, v14, v15, v9;
            query >> key >> v14 >> v15 >> v9;
            key = convertKey(key, conversion);
            keys.insert(key);
            attributes.setDatabaseValues(key, v14, v15, v9);
        }
        return true;
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        return false;
    }
}

}  // namespace tolvane::lists
