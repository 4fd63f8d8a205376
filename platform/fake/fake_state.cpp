/*
 * Defines the state the fakes share; a reset assigns a default-built one.
 */
#include "platform/fake/fake_platform.h"

FakePlatform fakePlatform;

void resetFakePlatform() { fakePlatform = FakePlatform{}; }
