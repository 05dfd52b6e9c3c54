#pragma once
// Audible feedback on the host: prompt sounds and synthesized speech.
//
// Any thread. Synthesis goes through one process-wide speech engine behind a
// lock of its own; playing goes to the SoundPlayer thread. The settings are
// read once and only read afterwards.

#include <string>

#include "utility/sound/sound_settings.h"

// Starts playing a WAV file and returns at once.
void playSound(const std::string& gbkPath);
void playSound(const SoundSettings& settings, const std::string& gbkPath);

// Speaks GBK text; volume and flags -1 take the settings; `release` frees the
// speech engine afterwards. A failure logs "本机没有支持TTS的支持包！" once per process.
void speak(const std::string& gbkText, int volume = -1, int flags = -1, bool release = false);
void speak(const SoundSettings& settings, const std::string& gbkText, int volume, int flags, bool release);

// Digits spelt as Chinese numerals, one by one, so the Chinese voice reads them.
std::string spellDigits(const std::string& gbkText);
