#include "group_compiler.h"

#include <cstring>
#include <new>

#include "capacity.h"
#include "der_writer.h"
#include "fast_paths.h"

namespace tagsmith {

namespace {

// Puts the deferred length octets in place: the buffer grows by the side
// buffer's size and each run of contents moves back, last run first.
void joinPieces(bytes& out, const std::vector<lengthSlot>& slots, const bytes& side) {
  if (slots.empty()) return;
  size_t srcEnd = out.size();
  out.resize(out.size() + side.size());
  size_t dstEnd = out.size();
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const size_t run = srcEnd - it->offset;
    std::memmove(out.data() + dstEnd - run, out.data() + it->offset, run);
    dstEnd -= run;
    const size_t count = it->piece & 0xFF;
    std::memcpy(out.data() + dstEnd - count, side.data() + (it->piece >> 8), count);
    dstEnd -= count;
    srcEnd = it->offset;
  }
}

}  // namespace

result<bytes> compileGroup(scanner& s) {
  bytes out;
  out.reserve(s.text().size());  // address space only until written
  adviseHugePages(out.data(), out.capacity());
  bytes side;
  std::vector<lengthSlot> slots;
  std::vector<openGroup> open;
  token tok;
  bool pending = false;  // a length modifier waits for its {
  position modifierPos;   // where that modifier's symbol starts
  int64_t modifier = 0;   // kIndefinite, or the N of long-form:N

  for (;;) {
    if (!pending) {
      const auto from = static_cast<size_t>(s.pos().Offset);
      if (const size_t n = compileCommonRun(s.text(), from, out, side, slots, open))
        s.advanceBytes(static_cast<int64_t>(n));
    }
    if (maybeError err = s.nextInto(tok, out)) return *err;
    if (pending && tok.Kind != tokenLeftCurly)
      return parseError(modifierPos, bareError("length modifier was not followed by '{'"));
    switch (tok.Kind) {
      case tokenBytes:
        break;
      case tokenIndefinite:
      case tokenLongForm:
        pending = true;
        modifierPos = tok.Pos;
        modifier = tok.Kind == tokenIndefinite ? kIndefinite : tok.Length;
        break;
      case tokenLeftCurly:
        openGroupAt(open, slots, out, side, tok.Pos.Offset, pending ? modifierPos.Offset : 0,
                    pending ? modifier : 0);
        pending = false;
        break;
      case tokenRightCurly: {
        if (open.empty()) return parseError(tok.Pos, bareError("unmatched '}'"));
        if (closeShortGroup(out, slots, open)) break;
        const openGroup group = open.back();
        open.pop_back();
        lengthSlot& slot = slots[group.slot];
        const size_t inBuffer = out.size() - slot.offset;
        const size_t deferred = side.size() - slot.piece;
        const size_t sideStart = side.size();
        if (group.modifier == kIndefinite) {
          side.push_back(0x80);
          out.push_back(0x00);  // end-of-contents
          out.push_back(0x00);
        } else if (maybeError err = appendLength(side, static_cast<int64_t>(inBuffer + deferred),
                                                 group.modifier > 0 ? group.modifier : 0)) {
          return parseError(s.positionAt(group.modifierOffset), *err);
        }
        const size_t count = side.size() - sideStart;
        const bool holdsDeferred = slots.size() > group.slot + 1;
        if (!holdsDeferred && inBuffer <= kInPlaceLimit) {
          out.insert(out.begin() + static_cast<ptrdiff_t>(slot.offset),
                     side.begin() + static_cast<ptrdiff_t>(sideStart), side.end());
          side.resize(sideStart);
          slots.pop_back();
        } else {
          slot.piece = static_cast<uint64_t>(sideStart) << 8 | count;
        }
        break;
      }
      case tokenEOF:
        if (!open.empty()) return parseError(s.positionAt(open.back().braceOffset), bareError("unmatched '{'"));
        joinPieces(out, slots, side);
        return out;
    }
  }
}

result<bytes> compileText(std::string_view input) {
  scanner s = newScanner(input);
  try {
    return compileGroup(s);
  } catch (const std::bad_alloc&) {
    return bareErrorAt(s.pos(), "out of memory");
  }
}

}  // namespace tagsmith
