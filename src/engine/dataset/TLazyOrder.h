#pragma once
// Items handed out smallest first (by operator<) from a sequence in any order, at the cost of what
// is taken: a search that stops at one of the first items pays for building a heap (linear) and a
// pop per item; one that goes on past the first few pays one sort of the rest. A sequence already
// in order is handed out as it stands.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tesvar::dataset {

template <class T>
class TLazyOrder {
public:
  // Takes Items over; they need not be distinct.
  explicit TLazyOrder(std::vector<T> Items) : FItems(std::move(Items)), FEnd(FItems.size()) {
    FSorted = std::is_sorted(FItems.begin(), FItems.end());
    if (!FSorted) std::make_heap(FItems.begin(), FItems.end(), Above{});
  }

  bool Empty() const { return FSorted ? FNext == FEnd : FEnd == 0; }
  // The smallest item not taken yet; requires !Empty().
  const T& Peek() const { return FSorted ? FItems[FNext] : FItems.front(); }
  // Takes the smallest item not taken yet; requires !Empty().
  T Take() {
    if (FSorted) return FItems[FNext++];
    if (++FTaken > kHeapTakes) {
      // The search goes on: the rest in one sort (the heap holds them in [0, FEnd)).
      std::sort(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(FEnd));
      FSorted = true;
      FNext = 0;
      return FItems[FNext++];
    }
    std::pop_heap(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(FEnd), Above{});
    return FItems[--FEnd];
  }

private:
  // The heap's order: the smallest item on top.
  struct Above {
    bool operator()(const T& A, const T& B) const { return B < A; }
  };
  static constexpr size_t kHeapTakes = 8;
  std::vector<T> FItems;
  size_t FEnd;  // heap: items [0, FEnd) are left; sorted: items [FNext, FEnd) are left
  size_t FNext = 0;
  size_t FTaken = 0;
  bool FSorted = false;
};

}  // namespace tesvar::dataset
