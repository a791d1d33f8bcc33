// Symbol visibility for libtarnplatform. The kit builds with hidden
// visibility; everything a control module or a container calls is marked.
// The library is shared on purpose: a container and the control modules it
// loads must see one event loop per thread, one screen and one registry.
#pragma once

#define TARN_PLATFORM_API __attribute__((visibility("default")))
