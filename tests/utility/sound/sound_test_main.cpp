// Sound tests play into a WAV file: ALSA's default device is redirected by an
// .asoundrc in a HOME of the test's own, set before ALSA reads its settings.

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/utility/sound/sound_capture.h"

std::string capturedSoundPath;

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tolvane-sound-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    capturedSoundPath = home + "/played.wav";
    std::ofstream(home + "/.asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                       << capturedSoundPath << "\"\n  format \"wav\"\n}\n";
    ::setenv("HOME", home.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + home + "'").c_str());
    return result;
}
