/* The single translation unit that holds miniaudio's implementation; every
   other file includes miniaudio.h for the declarations only. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
