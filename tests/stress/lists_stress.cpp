// Lookups on many threads while reloads keep replacing both lists and their
// attributes. Built with ThreadSanitizer by scripts/tsan.sh: any data race
// fails the run.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/lists/list_person_lookup.h"
#include "service/lists/list_reload.h"
#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

using namespace tolvane::lists;

// The list files and config are written into a scratch folder of their own, which the process then
// makes its working directory.
int main() {
    namespace fs = std::filesystem;
    // Naming the folder by process id keeps two runs at once from sharing files.
    const fs::path work = fs::temp_directory_path() / ("tolvane-stress-" + std::to_string(::getpid()));
    fs::create_directories(work / "data");
    fs::current_path(work);
    // Passing null keeps log output off the console during the run.
    setConsoleStream(nullptr);
    // A config holding only an empty [common] section is enough for the reloader to run.
    std::FILE* config = std::fopen("config.ini", "w");
    std::fputs("[common]\n", config);
    std::fclose(config);

    ListStore store;
    ListReloader reloader(store, (work / "config.ini").string());
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0}, reloads{0};

    std::thread writer([&] {
        for (int round = 0; !stop; ++round) {
            for (const char* name : {"白名单.txt", "黑名单.txt"}) {
                std::FILE* file = std::fopen(fsName(name).c_str(), "w");
                // Round r writes keys r*100 to r*100+199, so each round overlaps half of the last
                // and readers find entries both appearing and disappearing.
                for (int i = 0; i < 200; ++i) std::fprintf(file, "%d=name%d#%d\n", round * 100 + i, round, i);
                std::fclose(file);
            }
            reloader.reloadLists();
            ++reloads;
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            ListPersonLookup people(store);
            for (long i = 0; !stop; ++i) {
                // Keys cycle over 0 to 4999 with each thread offset by t, so lookups fall both
                // inside and outside what is loaded.
                const std::string key = std::to_string((i * 7 + t) % 5000);
                store.contains(ListStore::White, key);
                store.contains(ListStore::Black, key);
                people.attribute(key, static_cast<int>(i % 22));
                ++lookups;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    writer.join();
    for (auto& r : readers) r.join();
    // The process leaves the folder before deleting it.
    fs::current_path("/");
    fs::remove_all(work);
    std::printf("lookups=%ld reloads=%ld\n", lookups.load(), reloads.load());
    // Exits with 1 if either the readers or the writer made no progress in the three seconds.
    return lookups > 0 && reloads > 0 ? 0 : 1;
}
