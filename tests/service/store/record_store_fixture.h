#pragma once
// A record store without a database, in its own run folder: its clock reads
// the test's `now`, and the database queue only counts the batches handed to
// it.

#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "service/store/record_store.h"
#include "tests/support/run_folder.h"

class RecordStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<tolvane::store::RecordStore> store() {
        return std::make_unique<tolvane::store::RecordStore>(
            settings,
            [this](std::unique_ptr<tolvane::workers::DatabaseJob>) {
                ++handOvers;
                return true;
            },
            "./spool", [this] { return now; });
    }
    static SwipeRecord record(const std::string& card) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = card;
        return r;
    }

    RunFolder run;
    tolvane::store::RecordStoreSettings settings;
    std::time_t now = 1000000;
    int handOvers = 0;
};
