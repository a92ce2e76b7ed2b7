#include "compile/group_compiler.h"

#include <cstring>
#include <new>

#include "base/capacity.h"
#include "ber/writer.h"
#include "compile/fast_paths.h"

namespace tagsmith {

namespace {

// Puts the deferred length octets in place: the buffer grows by the side
// buffer's size and each run of contents moves back, last run first.
void joinPieces(Bytes& out, const std::vector<LengthSlot>& slots, const Bytes& side) {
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

Result<Bytes> compileGroup(Scanner& s) {
  Bytes out;
  out.reserve(s.text().size());  // address space only until written
  adviseHugePages(out.data(), out.capacity());
  Bytes side;
  std::vector<LengthSlot> slots;
  std::vector<OpenGroup> open;
  Token tok;
  bool pending = false;  // a length modifier waits for its {
  int64_t modifierAt = 0;  // where that modifier's symbol starts
  int64_t longForm = 0;   // kIndefinite, or the N of long-form:N
  const bool fast = s.fastPaths();

  for (;;) {
    if (fast && !pending) {
      const auto from = static_cast<size_t>(s.offset());
      if (const size_t n = compileCommonRun(s.text(), from, out, side, slots, open))
        s.advanceBytes(static_cast<int64_t>(n));
    }
    if (MaybeError err = s.nextInto(tok, out)) return *err;
    if (pending && tok.kind != TokenKind::leftCurly)
      return s.errorAt(modifierAt, bareError("length modifier was not followed by '{'"));
    switch (tok.kind) {
      case TokenKind::octets:
        break;
      case TokenKind::indefinite:
      case TokenKind::longForm:
        pending = true;
        modifierAt = tok.offset;
        longForm = tok.kind == TokenKind::indefinite ? kIndefinite : tok.longForm;
        break;
      case TokenKind::leftCurly:
        openGroupAt(open, slots, out, side, tok.offset, pending ? modifierAt : 0,
                    pending ? longForm : 0);
        pending = false;
        break;
      case TokenKind::rightCurly: {
        if (open.empty()) return s.errorAt(tok.offset, bareError("unmatched '}'"));
        if (fast && closeShortGroup(out, slots, open)) break;
        const OpenGroup group = open.back();
        open.pop_back();
        LengthSlot& slot = slots[group.slot];
        const size_t inBuffer = out.size() - slot.offset;
        const size_t deferred = side.size() - slot.piece;
        const size_t sideStart = side.size();
        if (group.longForm == kIndefinite) {
          side.push_back(0x80);
          out.push_back(0x00);  // end-of-contents
          out.push_back(0x00);
        } else if (MaybeError err = appendLength(side, static_cast<int64_t>(inBuffer + deferred),
                                                 group.longForm > 0 ? group.longForm : 0)) {
          return s.errorAt(group.modifierOffset, *err);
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
      case TokenKind::end:
        if (!open.empty()) return s.errorAt(open.back().braceOffset, bareError("unmatched '{'"));
        joinPieces(out, slots, side);
        return out;
    }
  }
}

Result<Bytes> compileText(std::string_view input, FastPaths paths) {
  Scanner s(input, paths);
  try {
    return compileGroup(s);
  } catch (const std::bad_alloc&) {
    return bareErrorAt(s.offset(), "out of memory");
  }
}

}  // namespace tagsmith
