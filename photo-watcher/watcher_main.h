#pragma once

// The photo watcher tolpix: takes the pid file's lock, then decodes the raw
// photos the service drops into its folder every 500 ms until SIGINT or
// SIGTERM. 0 after such a stop, 1 when another watcher holds the folder.
int watcherMain();
