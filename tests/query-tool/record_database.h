#pragma once
// A run folder with the shipped settings and a fresh SQLite record database,
// filled through the service's own insert statement.

#include <string>
#include <vector>

#include "tests/support/run_folder.h"
#include "utility/record/swipe_record.h"

class RecordDatabase : public RunFolder {
public:
    RecordDatabase();
    ~RecordDatabase();

    std::string configPath() const { return file("config.ini"); }
    void store(const std::vector<SwipeRecord>& records);
    int storedCount();
};

// A complete record of one swipe at `time` ("%Y-%m-%d %H:%M:%S").
SwipeRecord swipe(const std::string& time, const std::string& number, const std::string& name = "张三");
