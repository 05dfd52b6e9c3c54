/*
 * Runs the photo watcher and returns its result as the exit status.
 */
#include "photo-watcher/watcher_main.h"

int main() { return watcherMain(); }
