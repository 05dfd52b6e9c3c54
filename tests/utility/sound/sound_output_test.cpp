/*
 * Plays prompts and speech into the capture file behind ALSA's default device and reads it back
 * with libsndfile, comparing samples or loudness. SoundPlayer is a shared instance, so each test
 * sets its device and removes the previous capture first. Background playback is awaited with
 * waitUntilIdle before reading. Settings come from config.ini keys, with defaults for missing
 * ones.
 */
#include "utility/sound/sound_output.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/utility/sound/sound_capture.h"
#include "utility/log/run_log.h"
#include "utility/sound/sound_player.h"

namespace {

using namespace std::chrono_literals;

// Returns interleaved samples, or empty when the file cannot be opened. The vector is cut to the
// frames actually read, and the rate is passed out only when asked for.
std::vector<short> readSamples(const std::string& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(static_cast<std::size_t>(sf_readf_short(file, samples.data(), info.frames) * info.channels));
    if (rate) *rate = info.samplerate;
    sf_close(file);
    return samples;
}

// An 8 kHz mono 16-bit sine of amplitude 8000, so 1600 frames last 0.2 s.
void writeTone(const std::string& path, int frames) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = static_cast<short>(8000 * std::sin(i * 0.3));
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

int peak(const std::vector<short>& samples) {
    int top = 0;
    // Widened to int before abs, so -32768 does not overflow.
    for (short s : samples) top = std::max(top, std::abs(static_cast<int>(s)));
    return top;
}

class SoundOutput : public ::testing::Test {
protected:
    void SetUp() override {
        SoundPlayer::instance().setDevice("default");
        // Removes the previous capture, so a test that plays nothing finds no file.
        std::filesystem::remove(capturedSoundPath);
    }
    void waitPlayed() { ASSERT_TRUE(SoundPlayer::instance().waitUntilIdle(5000ms)); }
    TempDir dir;
};

TEST_F(SoundOutput, PromptSamplesReachTheDevice) {
    const std::string prompt = dir.file("ok.wav");
    writeTone(prompt, 1600);
    SoundSettings on;
    auto start = std::chrono::steady_clock::now();
    playSound(on, prompt);
    // Measured before waiting, because playback runs in the background.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "the caller does not wait for the sound";
    waitPlayed();
    // The capture must hold exactly the prompt's samples.
    EXPECT_EQ(readSamples(capturedSoundPath), readSamples(prompt));
}

TEST_F(SoundOutput, SwitchedOffOrMissingPlaysNothing) {
    const std::string prompt = dir.file("ok.wav");
    writeTone(prompt, 800);
    SoundSettings off;
    off.enableSound = false;
    playSound(off, prompt);
    // A missing file plays nothing either, and neither call leaves a capture behind.
    playSound(SoundSettings{}, dir.file("missing.wav"));
    waitPlayed();
    EXPECT_FALSE(std::filesystem::exists(capturedSoundPath));
}

TEST_F(SoundOutput, SpeechFollowsTheVolume) {
    SoundSettings settings;
    settings.speechFlags = 0;  // synchronous: returns once played
    speak(settings, "设备号10001已分配", 100, -1, false);
    int rate = 0;
    std::vector<short> loud = readSamples(capturedSoundPath, &rate);
    ASSERT_GT(loud.size(), 1000u);
    EXPECT_GT(rate, 0);

    settings.voiceVolume = 30;
    speak(settings, "设备号10001已分配", -1, -1, true);
    std::vector<short> quiet = readSamples(capturedSoundPath);
    ASSERT_GT(quiet.size(), 1000u);
    // Volume 30 must bring the peak below 60% of the full-volume peak but keep it above 10%.
    EXPECT_LT(peak(quiet), peak(loud) * 6 / 10);
    EXPECT_GT(peak(quiet), peak(loud) / 10);
}

TEST_F(SoundOutput, DigitsAreSpeltOneByOne) {
    EXPECT_EQ(spellDigits("号10"), "号一零");
    EXPECT_EQ(spellDigits("a9-"), "a九-");
}

TEST(SoundSettingsFile, KeysAndDefaults) {
    TempDir dir;
    const std::string config = dir.file("config.ini");
    struct Case {
        const char* text;
        SoundSettings expected;
        const char* device;
    };
    // An empty config gives every default and the device default.
    const Case cases[] = {
        {"", SoundSettings{}, "default"},
        {"[data]\nenable-sound=0\nsound-device=hw:1\n[tts]\nenabled=0\nvoice-volume=40\nsync-param=0\n",
         SoundSettings{false, false, 40, 0}, "hw:1"},
    };
    for (const Case& c : cases) {
        writeFileBytes(config, c.text);
        const SoundSettings s = loadSoundSettings(config);
        EXPECT_EQ(s.enableSound, c.expected.enableSound) << c.text;
        EXPECT_EQ(s.speechEnabled, c.expected.speechEnabled) << c.text;
        EXPECT_EQ(s.voiceVolume, c.expected.voiceVolume) << c.text;
        EXPECT_EQ(s.speechFlags, c.expected.speechFlags) << c.text;
        EXPECT_EQ(soundDeviceSetting(config), c.device) << c.text;
    }
}

TEST_F(SoundOutput, FailingSpeechLogsOnce) {
    TempDir logDir;
    FILE* console = std::tmpfile();
    // Console output goes to a temporary file and is restored to stdout before that file is
    // closed.
    setConsoleStream(console);
    openLog(logDir.file("log.txt"));
    // A device that does not exist makes both speech calls fail.
    SoundPlayer::instance().setDevice("no_such_device_here");
    SoundSettings settings;
    settings.speechFlags = 0;
    speak(settings, "一", -1, -1, false);
    speak(settings, "二", -1, -1, false);
    // Closed before reading, so the whole log is in the file.
    closeLog();
    setConsoleStream(stdout);
    std::fclose(console);
    std::string log = readFileBytes(logDir.file("log.txt"));
    std::size_t first = log.find("本机没有支持TTS的支持包！");
    ASSERT_NE(first, std::string::npos);
    // The failure message appears once although speech failed twice.
    EXPECT_EQ(log.find("本机没有支持TTS的支持包！", first + 1), std::string::npos);
}

}  // namespace
