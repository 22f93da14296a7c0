// The lazy order hands items out smallest first whatever their order and however many are taken:
// from the heap, across the switch to a sort of the rest, and for input already in order.
#include "dataset/TLazyOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace tesvar::dataset {
namespace {

using TItem = std::pair<int, int>;

std::vector<TItem> takeAll(std::vector<TItem> Items) {
  std::vector<TItem> out;
  TLazyOrder<TItem> order(std::move(Items));
  while (!order.Empty()) {
    const TItem peeked = order.Peek();
    const TItem taken = order.Take();
    EXPECT_EQ(peeked, taken);
    out.push_back(taken);
  }
  return out;
}

TEST(LazyOrder, HandsOutEveryItemSmallestFirst) {
  std::mt19937 random(7);
  for (const size_t size : {0u, 1u, 2u, 8u, 9u, 10u, 100u}) {
    for (const int shape : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " shape " << shape);
      std::vector<TItem> items;
      for (size_t i = 0; i < size; ++i) {
        const int key = shape == 0   ? static_cast<int>(i)                        // in order
                        : shape == 1 ? static_cast<int>(size - i)                 // reversed
                        : shape == 2 ? static_cast<int>(random() % 4)             // many equal keys
                                     : static_cast<int>(random() % 1000);  // scattered
        items.emplace_back(key, static_cast<int>(i));
      }
      std::vector<TItem> expected = items;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(takeAll(items), expected);
    }
  }
}

}  // namespace
}  // namespace tesvar::dataset
