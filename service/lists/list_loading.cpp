#include "service/lists/list_loading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/types.h>

#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"

int loadListFile(KeySet& keys, const std::string& path, const ConversionMap& conversion,
                 AttributeTable& attributes) {
    FILE* file = openFile(path, "rb");
    if (!file) return -1;
    // Whole lines, of which the first kListLineLimit bytes count: the rest of
    // a longer line is not a line of its own (a name from a web service
    // could otherwise end in a key of its choosing). Text ends at a zero byte.
    std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    std::size_t capacity = 0;
    for (;;) {
        char* data = buffer.release();
        const ssize_t read = ::getline(&data, &capacity, file);
        buffer.reset(data);
        if (read < 0) break;
        const std::string line(data, ::strnlen(data, std::min<std::size_t>(static_cast<std::size_t>(read), kListLineLimit)));
        std::optional<ListLine> parsed = parseListLine(line);
        if (!parsed) continue;
        const std::string key = convertKey(parsed->key, conversion);
        if (parsed->attributes) attributes.replace(key, std::move(*parsed->attributes));
        keys.insert(key);
    }
    std::fclose(file);
    return 0;
}

int loadListFromDatabase(KeySet& keys, const std::string& sql, const std::string& connectionString,
                         const ConversionMap& conversion, AttributeTable& attributes) {
    if (sql.empty() || connectionString.empty()) return 0;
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
        return 0;
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        return -1;
    }
}
