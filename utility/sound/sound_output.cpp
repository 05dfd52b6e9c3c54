/*
 * Plays prompt sounds and speaks text through the shared SoundPlayer. speak takes volume and flags
 * from the settings when given -1, spells digits as numerals and converts GBK to UTF-8. It then
 * synthesizes the whole text into a sample buffer under the engine's lock and hands the samples to
 * the player. The engine starts on the first speech and can be released after a call, to start
 * again on the next one.
 */
#include "utility/sound/sound_output.h"

#include <atomic>
#include <espeak-ng/speak_lib.h>
#include <mutex>
#include <vector>

#include "utility/log/run_log.h"
#include "utility/sound/sound_player.h"
#include "utility/text/charset.h"

namespace {

const char* const kVoice = "cmn-latn-pinyin";

std::atomic<bool> speechFailureReported{false};

void reportSpeechFailure() {
    // exchange lets only the first failure, across all threads, write the log line.
    if (!speechFailureReported.exchange(true)) logLine("本机没有支持TTS的支持包！\n");
}

// Synthesis callback: appends each block to the vector passed as user data to espeak_Synth;
// returning 0 lets synthesis go on.
int collectSamples(short* samples, int count, espeak_EVENT* events) {
    if (samples && count > 0 && events) {
        auto* target = static_cast<std::vector<short>*>(events->user_data);
        target->insert(target->end(), samples, samples + count);
    }
    return 0;
}

// The engine is one process-wide object and not thread-safe.
class SpeechEngine {
public:
    // Synthesizes `utf8Text`; false when the engine or the voice is missing.
    bool synthesize(const std::string& utf8Text, int volume, std::vector<short>& samples, int& rate) {
        std::lock_guard<std::mutex> guard(lock_);
        // rate_ doubles as the started flag: the engine is up only while rate_ holds the sample
        // rate that espeak_Initialize returned.
        if (rate_ <= 0) {
            rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
            if (rate_ <= 0) return false;
            espeak_SetSynthCallback(collectSamples);
            if (espeak_SetVoiceByName(kVoice) != EE_OK) {
                // Terminates the engine so the next call tries the whole setup again.
                release();
                return false;
            }
        }
        espeak_SetParameter(espeakVOLUME, volume, 0);
        samples.clear();
        // Synchronous output means the call returns with all samples collected; the length counts
        // the terminating NUL.
        espeak_ERROR result = espeak_Synth(utf8Text.c_str(), utf8Text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, &samples);
        rate = rate_;
        return result == EE_OK;
    }

    void release() {
        if (rate_ > 0) espeak_Terminate();
        rate_ = 0;
    }

    void releaseLocked() {
        std::lock_guard<std::mutex> guard(lock_);
        release();
    }

private:
    std::mutex lock_;
    int rate_ = 0;
};

SpeechEngine& speechEngine() {
    static SpeechEngine engine;
    return engine;
}

}  // namespace

void playSound(const std::string& gbkPath) { playSound(soundSettings(), gbkPath); }

void playSound(const SoundSettings& settings, const std::string& gbkPath) {
    if (settings.enableSound) SoundPlayer::instance().playFile(gbkPath);
}

void speak(const std::string& gbkText, int volume, int flags, bool release) {
    speak(soundSettings(), gbkText, volume, flags, release);
}

void speak(const SoundSettings& settings, const std::string& gbkText, int volume, int flags, bool release) {
    if (!settings.speechEnabled) return;
    const int level = volume == -1 ? settings.voiceVolume : volume;
    const int mode = flags == -1 ? settings.speechFlags : flags;
    std::vector<short> samples;
    int rate = 0;
    if (!speechEngine().synthesize(gbkToUtf8(spellDigits(gbkText)), level, samples, rate)) {
        reportSpeechFailure();
    } else {
        // Waits for playback only when bit value 1 of the flags is clear; the default flags 1
        // return at once.
        SoundPlayer::instance().playSamples(std::move(samples), rate, 1, reportSpeechFailure, (mode & 1) == 0);
    }
    // The samples were already handed to the player, so releasing the engine does not cut the
    // sound.
    if (release) speechEngine().releaseLocked();
}

std::string spellDigits(const std::string& gbk) {
    static const char* const numerals[10] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::string out;
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        // A byte from 0x81 up leads a two-byte GBK character, which is copied whole so its second
        // byte is never read as a digit; a lead byte at the very end is copied alone.
        if (c >= 0x81 && i + 1 < gbk.size()) {
            out.append(gbk, i, 2);
            ++i;
        } else if (c >= '0' && c <= '9') {
            // For example, "A12" becomes "A" followed by the numerals for one and two.
            out += numerals[c - '0'];
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}
