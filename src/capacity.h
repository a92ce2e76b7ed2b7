// Guards the few places where one short piece of text asks for an arbitrarily
// large output (a tag number forced into N base-128 octets).
#pragma once

#include <cstdint>

#include "error.h"

namespace tagsmith {

// Makes room for `extra` more octets in `dst`. Returns false, leaving `dst`
// as it was, when the buffer would outgrow the machine's physical memory or
// the allocation fails; a request that large could otherwise only end in the
// process being killed once the pages are touched.
bool reserveOutput(bytes& dst, int64_t extra);

}  // namespace tagsmith
