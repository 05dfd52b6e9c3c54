#pragma once
// Plays sound on the host through ALSA on a thread of its own, so callers
// never wait for the length of a sound. A new sound replaces the one playing.
// A missing file or sound device plays nothing and prints nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Any thread submits (playFile, playSamples, setDevice); the player's own
// thread plays. Impl::lock guards the pending request, the flags, the ids and
// the device name; a sound is read and played outside it, and onNoDevice runs
// on the player thread with no lock held.
class SoundPlayer {
public:
    static SoundPlayer& instance();
    ~SoundPlayer();

    // A WAV (or any file libsndfile reads), GBK path.
    void playFile(const std::string& gbkPath);

    // 16-bit samples. `onNoDevice` runs (on the player thread) when the
    // device cannot be opened. With `wait`, returns once played.
    void playSamples(std::vector<short> samples, int rate, int channels, std::function<void()> onNoDevice,
                     bool wait);

    // The ALSA PCM name (data/sound-device, "default").
    void setDevice(const std::string& device);

    // Test hook: true once nothing is queued or playing.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    SoundPlayer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
