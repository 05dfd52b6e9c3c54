/*
 * Plays one sound at a time on a worker thread. Callers put a request into a single pending slot
 * under the lock and return at once; a newer request overwrites an unplayed one. The worker checks
 * the slot between 1024-frame chunks and drops the sound it is playing when a new one arrives.
 * Requests get increasing ids, and the worker records the last finished one, which lets
 * playSamples wait for its own sound.
 */
#include "utility/sound/sound_player.h"

#include <alsa/asoundlib.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sndfile.h>
#include <thread>

#include "utility/sound/sound_settings.h"
#include "utility/text/file_name.h"

namespace {

// ALSA prints its own errors to stderr unless told otherwise.
void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

struct Sound {
    std::vector<short> samples;
    int rate = 0;
    int channels = 0;
};

// A file request leaves sound empty until the worker reads the file; a samples request carries its
// samples ready.
struct Request {
    std::string path;  // a file to read, or empty when `sound` is given
    Sound sound;
    std::function<void()> onNoDevice;
    unsigned long id = 0;
};

std::optional<Sound> readSoundFile(const std::string& gbkPath) {
    SF_INFO info{};
    SNDFILE* file = sf_open(fsName(gbkPath).c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
    // Rejects files with no channels or frames, and any file longer than 48000 × 600 frames (ten
    // minutes at 48 kHz).
    if (info.channels <= 0 || info.frames <= 0 || info.frames > 48000LL * 600) return std::nullopt;
    Sound sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_count_t read = sf_readf_short(file, sound.samples.data(), info.frames);
    // Shrinks the buffer to the frames actually read, so a short read plays what was decoded.
    sound.samples.resize(static_cast<std::size_t>(read * info.channels));
    return sound;
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

}  // namespace

struct SoundPlayer::Impl {
    std::mutex lock;
    std::condition_variable changed;
    // One slot, not a queue: submit overwrites whatever the worker has not yet taken.
    std::optional<Request> pending;
    bool playing = false;
    bool stopping = false;
    unsigned long nextId = 1;
    // Id of the last request the worker finished or abandoned; waiting callers compare their own
    // id against it.
    unsigned long finishedId = 0;
    std::string device = "default";
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stopping || pending.has_value(); });
            if (stopping) return;
            Request request = std::move(*pending);
            pending.reset();
            playing = true;
            // The device name is copied under the lock, then the sound plays unlocked so
            // submitters and setDevice never wait for it.
            const std::string pcmName = device;
            guard.unlock();
            play(request, pcmName);
            guard.lock();
            playing = false;
            // Also set when play returned early or was cut off, so a waiting caller always wakes.
            finishedId = request.id;
            changed.notify_all();
        }
    }

    // Polled between chunks: a newer pending request or shutdown stops the current sound.
    bool replaced() {
        std::lock_guard<std::mutex> guard(lock);
        return pending.has_value() || stopping;
    }

    void play(Request& request, const std::string& pcmName) {
        if (!request.path.empty()) {
            std::optional<Sound> sound = readSoundFile(request.path);
            if (!sound) return;
            request.sound = std::move(*sound);
        }
        const Sound& sound = request.sound;
        if (sound.samples.empty() || sound.channels <= 0) return;
        snd_pcm_t* raw = nullptr;
        if (snd_pcm_open(&raw, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            if (request.onNoDevice) request.onNoDevice();
            return;
        }
        std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
        // 16-bit little-endian interleaved frames, with ALSA resampling allowed and 200000 µs (0.2
        // s) latency.
        if (snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(sound.channels), static_cast<unsigned>(sound.rate), 1,
                               200000) < 0) {
            if (request.onNoDevice) request.onNoDevice();
            return;
        }
        const snd_pcm_uframes_t totalFrames = sound.samples.size() / static_cast<std::size_t>(sound.channels);
        snd_pcm_uframes_t done = 0;
        while (done < totalFrames) {
            if (replaced()) {
                snd_pcm_drop(raw);
                return;
            }
            // For example, 2500 frames go out as 1024, 1024 and 452.
            snd_pcm_uframes_t chunk = totalFrames - done < 1024 ? totalFrames - done : 1024;
            snd_pcm_sframes_t written =
                snd_pcm_writei(raw, sound.samples.data() + done * static_cast<std::size_t>(sound.channels), chunk);
            // A failed write, such as an underrun, is recovered once and quietly; a second failure
            // ends this sound.
            if (written < 0) written = snd_pcm_recover(raw, static_cast<int>(written), 1);
            if (written < 0) return;
            done += static_cast<snd_pcm_uframes_t>(written);
        }
        snd_pcm_drain(raw);
    }

    unsigned long submit(Request request) {
        std::lock_guard<std::mutex> guard(lock);
        request.id = nextId++;
        const unsigned long id = request.id;
        pending = std::move(request);
        changed.notify_all();
        return id;
    }
};

SoundPlayer& SoundPlayer::instance() {
    static SoundPlayer player;
    return player;
}

// The error handler is set before the thread starts, and the device name is read only here.
SoundPlayer::SoundPlayer() : impl_(std::make_unique<Impl>()) {
    impl_->device = soundDeviceSetting();
    snd_lib_error_set_handler(silentAlsaErrors);
    impl_->worker = std::thread([this] { impl_->run(); });
}

// Stopping is set under the lock, so the worker cannot miss the wake-up; a sound in progress is
// dropped at its next chunk.
SoundPlayer::~SoundPlayer() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    impl_->worker.join();
}

void SoundPlayer::playFile(const std::string& gbkPath) {
    Request request;
    request.path = gbkPath;
    impl_->submit(std::move(request));
}

void SoundPlayer::playSamples(std::vector<short> samples, int rate, int channels, std::function<void()> onNoDevice,
                              bool wait) {
    Request request;
    request.sound = Sound{std::move(samples), rate, channels};
    request.onNoDevice = std::move(onNoDevice);
    const unsigned long id = impl_->submit(std::move(request));
    if (!wait) return;
    std::unique_lock<std::mutex> guard(impl_->lock);
    // A later request finishing also satisfies this, since ids only grow, so a sound replaced
    // before it played does not hang its caller.
    impl_->changed.wait(guard, [&] { return impl_->finishedId >= id || impl_->stopping; });
}

void SoundPlayer::setDevice(const std::string& device) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->device = device;
}

bool SoundPlayer::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(impl_->lock);
    return impl_->changed.wait_for(guard, timeout, [&] { return !impl_->pending && !impl_->playing; });
}
