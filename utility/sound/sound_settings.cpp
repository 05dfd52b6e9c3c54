/*
 * Reads the sound and speech settings from the config file; soundSettings loads them once at its
 * first call and does not see later edits to the file.
 */
#include "utility/sound/sound_settings.h"

SoundSettings loadSoundSettings(std::string_view path) {
    SoundSettings s;
    s.enableSound = readInt("data", "enable-sound", 1, path) != 0;
    s.speechEnabled = readInt("tts", "enabled", 1, path) != 0;
    s.voiceVolume = readInt("tts", "voice-volume", 100, path);
    s.speechFlags = readInt("tts", "sync-param", 1, path);
    return s;
}

const SoundSettings& soundSettings() {
    static const SoundSettings once = loadSoundSettings();
    return once;
}

std::string soundDeviceSetting(std::string_view path) {
    return readString("data", "sound-device", "default", 1024, path);
}
