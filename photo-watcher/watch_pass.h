#pragma once
// One pass of the watcher over its folder, with the file system and the
// decoder. Main thread only; the decoder's lock is taken around each decode.

#include <string>
#include <vector>

#include "photo-watcher/watch_plan.h"

class PhotoDecoder;

// The entries of `folder` in directory order, names as GBK text.
std::vector<ListedEntry> listFolder(const std::string& folder);

// Prints the name of every raw photo in "." and decodes or deletes it. A
// photo the decoder turns into a bitmap stays; one it refuses is deleted.
// `pass` numbers the pass, for the names of its temporaries.
void runWatchPass(PhotoDecoder& decoder, unsigned long long pass);

// Removes the temporaries of a watcher that ended mid-pass. Only the holder
// of the pid file's lock may call it: no other watcher is at work then.
void removeLeftoverTemporaries();
