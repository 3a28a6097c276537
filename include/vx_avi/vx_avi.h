/* VX_AVI: camera stream recording to AVI and the QV_VOICE codec library. */
#ifndef VX_AVI_H
#define VX_AVI_H

#include "recording.h"
#include "voice.h"

#endif
