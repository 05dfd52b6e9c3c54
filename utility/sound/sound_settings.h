#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

struct SoundSettings {
    bool enableSound = true;   // data/enable-sound, 1
    bool speechEnabled = true; // tts/enabled, 1
    int voiceVolume = 100;     // tts/voice-volume, 100; 0-100
    int speechFlags = 1;       // tts/sync-param, 1; bit 1: speak asynchronously
};

// Read at every call.
SoundSettings loadSoundSettings(std::string_view path = kConfigFile);

// The settings as configured, read once at first use.
const SoundSettings& soundSettings();

// data/sound-device, "default": the ALSA PCM name, read when the player
// starts (first sound of the process).
std::string soundDeviceSetting(std::string_view path = kConfigFile);
