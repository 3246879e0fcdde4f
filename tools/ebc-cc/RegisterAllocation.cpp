#include "tools/ebc-cc/RegisterAllocation.h"

#include <algorithm>
#include <tuple>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

using Bits = std::vector<uint64_t>;

bool Test(const Bits &B, unsigned L) { return (B[L / 64] >> (L % 64)) & 1; }
void Set(Bits &B, unsigned L) { B[L / 64] |= uint64_t{1} << (L % 64); }

}  // namespace

void AllocateRegisters(std::vector<MInst> &Code, int64_t FirstValueSlot) {
  std::optional<SlotNumbering> Numbered = NumberValueSlots(Code, FirstValueSlot);
  if (!Numbered) return;
  const SlotNumbering &Slots = *Numbered;
  Liveness Live;
  if (!Live.Compute(Code, Slots)) return;
  unsigned L = Slots.Locations();
  size_t W = (L + 63) / 64;
  std::vector<Bits> Interferes(L, Bits(W, 0)), RelatedTo(L, Bits(W, 0));
  auto Conflict = [&](unsigned A, unsigned B) {
    if (A == B) return;
    Set(Interferes[A], B);
    Set(Interferes[B], A);
  };
  // Value numbers within a block: locations with the same number hold the same bits
  // (a copy passes its source's number on). A definition does not interfere with the
  // locations that hold the value it writes.
  // Origin: the first slot that held a value, else the location that made it.
  // A label gives every location a value of its own: Value[X] holds only while
  // Block[X] is the current block, and X's own value is made when first asked for.
  std::vector<unsigned> Value(L), Origin, Block(L, 0);
  unsigned Fresh = 0, Current = 1;  // no location holds a value yet
  auto NewValue = [&](unsigned Holder) {
    Origin.push_back(Holder);
    return Fresh++;
  };
  auto ValueOf = [&](unsigned X) {
    if (Block[X] != Current) {
      Value[X] = NewValue(X);
      Block[X] = Current;
    }
    return Value[X];
  };
  for (size_t K = 0; K < Code.size(); ++K) {
    const MInst &I = Code[K];
    if (I.Kind == MKind::Label) {
      ++Current;
      continue;
    }
    Effect E = EffectOf(I, Slots);
    for (unsigned D : E.Defs) {
      unsigned V = E.CopyOf ? ValueOf(*E.CopyOf) : NewValue(D);
      Live.ForEachLiveOut(K, [&](unsigned X) {
        if (Block[X] != Current || Value[X] != V) Conflict(D, X);
      });
      for (unsigned From : {E.CopyOf.value_or(D), Origin[V]})
        if (From != D) {
          Set(RelatedTo[D], From);
          Set(RelatedTo[From], D);
        }
      if (Origin[V] < kFirstSlot) Origin[V] = D;
      Value[D] = V;
      Block[D] = Current;
    }
  }
  // Values live on entry (incoming arguments) are all distinct.
  // Where loads of promoted slots that are live on entry go: after the prologue.
  size_t Entry = Code.size() > 1 && IsFrameAdjust(Code[1]) ? 2 : 1;
  std::vector<unsigned> LiveAtEntry;
  if (Entry < Code.size())
    for (unsigned X = 1; X < L; ++X)
      if (Live.LiveIn(Entry, X)) LiveAtEntry.push_back(X);
  for (unsigned A : LiveAtEntry)
    for (unsigned B : LiveAtEntry) Conflict(A, B);

  // Heavier slots first: each access counts 8 times per enclosing loop.
  std::vector<unsigned> Depth(Code.size() + 1, 0);
  for (size_t K = 0; K < Code.size(); ++K)
    for (size_t S : Live.Successors()[K])
      if (S <= K && (Code[K].Kind == MKind::Jmp || Code[K].Kind == MKind::Jmp8))
        for (size_t X = S; X <= K; ++X) ++Depth[X];
  std::vector<uint64_t> Weight(L, 0);
  for (size_t K = 0; K < Code.size(); ++K) {
    Effect E = EffectOf(Code[K], Slots);
    uint64_t Wk = uint64_t{1} << (3 * std::min(Depth[K], 4u));
    for (unsigned X : E.Defs) Weight[X] += Wk;
    for (unsigned X : E.Uses) Weight[X] += Wk;
  }
  // Slots related by copies join one group where their lifetimes allow, the
  // heaviest pairs first; then groups take registers, the heaviest first.
  std::vector<unsigned> Leader(L);
  std::vector<Bits> GroupConflicts = Interferes, GroupMembers(L, Bits(W, 0)), GroupRelated = RelatedTo;
  std::vector<uint64_t> GroupWeight = Weight;
  for (unsigned X = 0; X < L; ++X) {
    Leader[X] = X;
    Set(GroupMembers[X], X);
  }
  auto Find = [&](unsigned X) {
    while (Leader[X] != X) X = Leader[X] = Leader[Leader[X]];
    return X;
  };
  auto Disjoint = [&](const Bits &A, const Bits &B) {
    for (size_t X = 0; X < W; ++X)
      if (A[X] & B[X]) return false;
    return true;
  };
  std::vector<std::pair<unsigned, unsigned>> Pairs;
  for (unsigned S = kFirstSlot; S < L; ++S)
    for (unsigned T = S + 1; T < L; ++T)
      if (Test(RelatedTo[S], T)) Pairs.push_back({S, T});
  std::stable_sort(Pairs.begin(), Pairs.end(), [&](auto A, auto B) {
    return Weight[A.first] + Weight[A.second] > Weight[B.first] + Weight[B.second];
  });
  for (auto [S, T] : Pairs) {
    unsigned A = Find(S), B = Find(T);
    if (A == B || !Disjoint(GroupConflicts[A], GroupMembers[B])) continue;
    Leader[B] = A;
    for (size_t X = 0; X < W; ++X) {
      GroupConflicts[A][X] |= GroupConflicts[B][X];
      GroupMembers[A][X] |= GroupMembers[B][X];
      GroupRelated[A][X] |= GroupRelated[B][X];
    }
    GroupWeight[A] += GroupWeight[B];
  }
  std::vector<unsigned> Order;
  for (unsigned S = kFirstSlot; S < L; ++S)
    if (Find(S) == S) Order.push_back(S);
  std::stable_sort(Order.begin(), Order.end(), [&](unsigned A, unsigned B) { return GroupWeight[A] > GroupWeight[B]; });

  std::vector<Bits> Members(8, Bits(W, 0));
  for (unsigned R = 1; R < 8; ++R) Set(Members[R], R);
  std::vector<unsigned> Assigned(L, 0);
  // How often each register appears: among equal choices the busier one, keeping
  // unused registers for the values no scratch register can take.
  unsigned Mentions[8] = {};
  for (const MInst &I : Code) {
    if (HasA(I)) ++Mentions[I.A.Reg];
    if (HasB(I)) ++Mentions[I.B.Reg];
  }
  // A saved register the function does not touch yet costs a store and a load per
  // call of the function, as much as a lightly used slot: such a slot stays.
  bool Paid[8] = {};
  for (unsigned R = 1; R < 8; ++R) Paid[R] = !IsSaved(R) || Mentions[R] > 0;
  for (unsigned G : Order) {
    unsigned Best = 0;
    std::tuple<int, bool, unsigned> BestScore{-1, false, 0};
    for (unsigned R = 1; R < 8; ++R) {
      if (!Disjoint(GroupConflicts[G], Members[R])) continue;
      if (!Paid[R] && GroupWeight[G] < 3) continue;
      int Related = 0;
      for (size_t X = 0; X < W; ++X) Related += __builtin_popcountll(GroupRelated[G][X] & Members[R][X]);
      std::tuple<int, bool, unsigned> Score{Related, Paid[R], Mentions[R]};
      if (Score > BestScore) {
        Best = R;
        BestScore = Score;
      }
    }
    if (!Best) continue;
    Paid[Best] = true;
    for (unsigned S = kFirstSlot; S < L; ++S)
      if (Test(GroupMembers[G], S)) Assigned[S] = Best;
    for (size_t X = 0; X < W; ++X) Members[Best][X] |= GroupMembers[G][X];
  }

  // The slots of a group left in memory share one: copies among them become stores
  // of the value the slot holds, which slot forwarding drops. Incoming arguments
  // (live on entry) keep theirs, which belong to the caller.
  std::vector<int64_t> Shared(L, -1);
  std::vector<bool> AtEntry(L, false);
  for (unsigned S : LiveAtEntry) AtEntry[S] = true;
  for (unsigned G : Order) {
    if (Assigned[G]) continue;
    int64_t Target = -1;
    for (unsigned S = kFirstSlot; S < L; ++S)
      if (Test(GroupMembers[G], S) && !AtEntry[S]) {
        if (Target < 0) Target = Slots.Offsets[S - kFirstSlot];
        Shared[S] = Target;
      }
  }
  auto Rewrite = [&](MOperand &O) {
    std::optional<unsigned> S = Slots.Location(O);
    if (S && Assigned[*S])
      O = Reg(Assigned[*S]);
    else if (S && Shared[*S] >= 0)
      O = Mem(0, {0, Shared[*S]});
  };
  std::vector<MInst> Loads;
  for (unsigned S : LiveAtEntry)
    if (S >= kFirstSlot && Assigned[S])
      Loads.push_back({.Kind = MKind::Mov,
                       .Op = IndexFits({0, Slots.Offsets[S - kFirstSlot]}, 16)   ? ebc::Op::MOVqw
                             : IndexFits({0, Slots.Offsets[S - kFirstSlot]}, 32) ? ebc::Op::MOVqd
                                                                                 : ebc::Op::MOVqq,
                       .A = Reg(Assigned[S]),
                       .B = Mem(0, {0, Slots.Offsets[S - kFirstSlot]})});
  for (MInst &I : Code) {
    if (IsFrameAdjust(I)) continue;
    if (HasA(I)) Rewrite(I.A);
    if (HasB(I)) Rewrite(I.B);
  }
  Code.insert(Code.begin() + static_cast<std::ptrdiff_t>(std::min(Entry, Code.size())), Loads.begin(), Loads.end());
  TidyMoves(Code);
}

}  // namespace ebccc
