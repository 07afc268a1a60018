// The one system routine the module imports: asynchronous playback of a
// sound file, from the system's multimedia library.
#pragma once

#include <stdint.h>

#include "../host/compiler.h"

enum : uint32_t {
  SND_ASYNC = 0x00000001,     // start and return at once
  SND_FILENAME = 0x00020000,  // the name is a file path
};

extern "C" __declspec(dllimport) int PANEL_CALL
    PlaySoundA(const char* sound, void* module, uint32_t flags);
