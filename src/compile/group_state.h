// The state of the groups being compiled, shared by the group compiler
// (group_compiler.h) and its fast paths (fast_paths.h), which open and close
// groups the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// All octets go into one buffer. A group's length is known only at its
// closing brace, when its contents are already in the buffer. A small group
// gets its length octets inserted in front of its contents at once (a short
// move). A large one, or one holding such a group, is not moved: its length
// octets go to a side buffer, with a note of where they belong, and all the
// noted pieces are put in place in one backward pass at the end. So every
// octet moves a bounded number of times, whatever the depth.

// A group whose contents (in the buffer, without deferred length octets) are
// at most this long is closed in place.
inline constexpr size_t kInPlaceLimit = 256;

inline constexpr int64_t kIndefinite = -1;  // the longForm of an "indefinite" group

// Where length octets go, one per open group and per deferred closed group,
// in the order of their opening braces.
struct LengthSlot {
  uint64_t offset;  // where the group's contents start in the buffer
  uint64_t piece;   // open: side-buffer size at the opening brace;
                    // closed: side-buffer start << 8 | length octet count
};

struct OpenGroup {
  int64_t braceOffset;     // of the {
  int64_t modifierOffset;  // where the modifier's symbol starts
  int64_t longForm;        // 0 none, kIndefinite, or the N of long-form:N
  uint64_t slot;           // index into the slots
};


// Opens a group at its brace: notes where its contents start in the buffer
// and how its length is to be written (`longForm` as in OpenGroup).
inline void openGroupAt(std::vector<OpenGroup>& open, std::vector<LengthSlot>& slots, const Bytes& out,
                 const Bytes& side, int64_t braceOffset, int64_t modifierOffset, int64_t longForm) {
  open.push_back(OpenGroup{braceOffset, modifierOffset, longForm, slots.size()});
  slots.push_back(LengthSlot{out.size(), side.size()});
}

}  // namespace tagsmith
