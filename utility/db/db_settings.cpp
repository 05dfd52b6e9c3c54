#include "utility/db/db_settings.h"

DbSettings loadDbSettings(int index, std::string_view path) {
    DbSettings s;
    s.poolSize = readAppInt("db", "pool-size", 3, index, path);
    s.scrambledDsn = readAppString("db", "dbstr-crypt", "", index, 10240, path);
    s.dsn = readAppString("db", "dbstr", "", index, 10240, path);
    return s;
}
