/* phonon.h and phonon_test_control.h must stay plain C. */
#include "phonon.h"
#include "phonon_test_control.h"

unsigned int version_seen_from_c(void);

unsigned int version_seen_from_c(void) { return STEAMAUDIO_VERSION; }
