// The textual encoding of RFC 7468: one PEM block without headers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"

namespace tagsmith {

// The standard Base64 alphabet (RFC 4648, table 1).
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Wraps `data` in one PEM block:
//   -----BEGIN LABEL-----\n
//   the standard Base64 of the data (RFC 4648, "=" padding), in lines of 64
//   characters, each ending in "\n" (the last line may be shorter)
//   -----END LABEL-----\n
// No data gives the BEGIN line followed directly by the END line. The label
// is inserted unchanged. Throws std::bad_alloc when the block does not fit in
// memory.
Bytes encodePEM(std::string_view label, std::span<const uint8_t> data);

}  // namespace tagsmith
