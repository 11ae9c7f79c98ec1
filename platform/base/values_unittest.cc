/*
 * Tests the JSON-like value tree: typed access and the fatal checks behind Get*, sorted dictionary
 * storage, dotted-path lookup and storage with their nesting limit, destruction of very deep
 * trees, deep cloning with equality by content, and list editing with the rvalue Take* calls. Each
 * test builds its own values, so none depends on another's state.
 */
#include "platform/base/values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(ValuesTest, TypedAccessAndGetIf) {
  EXPECT_TRUE(Value().is_none());
  EXPECT_EQ(Value(Value::Type::LIST).type(), Value::Type::LIST);
  EXPECT_TRUE(Value(true).GetBool());
  EXPECT_EQ(Value(-7).GetInt(), -7);
  EXPECT_EQ(Value("abc").GetString(), "abc");
  // The string_view carries an explicit length of 4, so the embedded NUL and the "c" after it are
  // kept rather than cutting the string at "ab".
  EXPECT_EQ(Value(std::string_view("ab\0c", 4)).GetString().size(), 4u);

  // An integer reads as a double, never the other way round.
  Value i(3);
  EXPECT_EQ(i.GetDouble(), 3.0);
  // GetIfDouble widens the integer 3 to 3.0, while GetIfInt on a double gives nothing, whatever
  // its value.
  EXPECT_EQ(i.GetIfDouble(), 3.0);
  EXPECT_FALSE(Value(3.0).GetIfInt().has_value());
  EXPECT_FALSE(i.GetIfBool().has_value());
  EXPECT_EQ(i.GetIfString(), nullptr);
  EXPECT_EQ(i.GetIfDict(), nullptr);
  EXPECT_EQ(i.GetIfList(), nullptr);
  EXPECT_FALSE(Value("1").GetIfInt().has_value());
}

TEST(ValuesDeathTest, WrongTypeIsFatal) {
  EXPECT_DEATH((void)Value(1).GetString(), "Check failed");
  EXPECT_DEATH((void)Value("x").GetDouble(), "Check failed");
  ListValue list;
  EXPECT_DEATH((void)list[0], "Check failed");
  EXPECT_DEATH(list.erase(list.end()), "Check failed");
  // A null const char* is refused by a CHECK instead of becoming an empty string.
  EXPECT_DEATH(Value(static_cast<const char*>(nullptr)), "Check failed");
}

TEST(ValuesTest, DictKeysAreSortedAndSetReplaces) {
  DictValue dict;
  dict.Set("b", 2);
  dict.Set("a", "one");
  dict.Set("c", true);
  // Set hands back the newly stored value; here the integer 2 becomes the double 2.5, which is why
  // FindInt on "b" finds nothing below.
  Value* replaced = dict.Set("b", 2.5);
  EXPECT_EQ(replaced->GetDouble(), 2.5);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dict.size(), 3u);

  EXPECT_EQ(*dict.FindString("a"), "one");
  EXPECT_EQ(dict.FindDouble("b"), 2.5);
  EXPECT_FALSE(dict.FindInt("b").has_value());
  EXPECT_EQ(dict.FindBool("c"), true);
  EXPECT_EQ(dict.FindString("missing"), nullptr);
  EXPECT_EQ(dict.FindDict("a"), nullptr);

  EXPECT_TRUE(dict.Remove("a"));
  EXPECT_FALSE(dict.Remove("a"));
  std::optional<Value> taken = dict.Extract("c");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->GetBool());
  EXPECT_FALSE(dict.Extract("c").has_value());
  EXPECT_FALSE(dict.contains("c"));
  dict.clear();
  EXPECT_TRUE(dict.empty());
}

TEST(ValuesTest, DottedPaths) {
  DictValue dict;
  ASSERT_NE(dict.SetByDottedPath("a.b.c", Value(5)), nullptr);
  EXPECT_EQ(dict.FindIntByDottedPath("a.b.c"), 5);
  ASSERT_NE(dict.FindDictByDottedPath("a.b"), nullptr);
  EXPECT_EQ(dict.FindDictByDottedPath("a.b")->size(), 1u);

  // A non-dictionary in the way is replaced; one at the end is simply overwritten.
  dict.Set("x", "scalar");
  ASSERT_NE(dict.SetByDottedPath("x.y", Value("deep")), nullptr);
  EXPECT_EQ(*dict.FindStringByDottedPath("x.y"), "deep");
  dict.SetByDottedPath("a.b", Value(ListValue()));
  EXPECT_NE(dict.FindListByDottedPath("a.b"), nullptr);
  // After "a.b" became a list, the path cannot go through it, so the old "c" is unreachable.
  EXPECT_EQ(dict.FindByDottedPath("a.b.c"), nullptr);

  // Lookups through a non-dictionary, or of a missing segment, find nothing.
  const struct {
    const char* path;
  } kMisses[] = {{"x.y.z"}, {"nope"}, {"a.nope"}, {""}, {"x."}};
  for (const auto& c : kMisses)
    EXPECT_EQ(dict.FindByDottedPath(c.path), nullptr) << c.path;

  // A path with an empty segment stores nothing and leaves the tree alone.
  DictValue before = dict.Clone();
  // "q.r." shows that the valid leading segments "q" and "r" are not created either, so the whole
  // path is checked before any dictionary is made.
  for (const char* bad : {"", ".a", "a..b", "a.", "q.r."}) {
    EXPECT_EQ(dict.SetByDottedPath(bad, Value(1)), nullptr) << bad;
    EXPECT_EQ(dict, before) << bad;
  }
}

// A dotted path deeper than a tree may nest is refused with an ERROR line, the tree unchanged;
// a path of the deepest allowed nesting is stored.
TEST(ValuesTest, DottedPathDeeperThanTheNestingLimitIsRefused) {
  auto path_of = [](int segments) {
    std::string path = "a";
    for (int i = 1; i < segments; ++i) path += ".a";
    return path;
  };
  DictValue dict;
  testing::internal::CaptureStderr();
  // 60000 segments, far past the limit; no dictionaries may be built along the way, since the tree
  // must stay empty.
  EXPECT_EQ(dict.SetByDottedPath(path_of(60000), Value(1)), nullptr);
  // 201 segments is exactly one over kMaxValueNesting.
  EXPECT_EQ(dict.SetByDottedPath(path_of(kMaxValueNesting + 1), Value(1)), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dict.empty());
  EXPECT_NE(err.find(":ERROR:platform/base/values.cc:"), std::string::npos) << err;
  EXPECT_NE(err.find("] Dotted path refused: nested deeper than 200 levels\n"), std::string::npos)
      << err;
  // 200 segments, the deepest allowed nesting, is stored and read back.
  ASSERT_NE(dict.SetByDottedPath(path_of(kMaxValueNesting), Value(1)), nullptr);
  EXPECT_EQ(dict.FindIntByDottedPath(path_of(kMaxValueNesting)), 1);
}

// However a tree came to be this deep, destroying it (whole, by replacing a member, or as a
// list) must not run out of stack.
TEST(ValuesTest, DestroyingAVeryDeepTreeDoesNotRecurse) {
  // A million levels, so that destruction which recursed once per level would exhaust the stack.
  constexpr int kLevels = 1000000;
  DictValue deep;
  // Each round wraps the tree built so far as child "a" of a fresh parent, adding one level.
  for (int i = 0; i < kLevels; ++i) {
    DictValue parent;
    parent.Set("a", std::move(deep));
    deep = std::move(parent);
  }
  ListValue list;
  for (int i = 0; i < kLevels; ++i) {
    ListValue parent;
    parent.Append(std::move(list));
    list = std::move(parent);
  }
  DictValue holder;
  holder.Set("deep", std::move(deep));
  holder.Set("list", std::move(list));
  // Replacing the member destroys the million-level dictionary here; the list goes when holder
  // leaves scope.
  holder.Set("deep", 1);  // the old tree goes here
  EXPECT_EQ(holder.FindInt("deep"), 1);
}

TEST(ValuesTest, CloneIsDeepAndEqualityIsByContent) {
  DictValue inner;
  inner.Set("n", 1);
  ListValue list;
  list.Append(std::move(inner));
  list.Append("s");
  DictValue root;
  root.Set("list", std::move(list));
  Value original(std::move(root));

  Value copy = original.Clone();
  EXPECT_EQ(copy, original);
  // Editing the dictionary nested inside the copy's list must leave the original's dictionary,
  // checked next, untouched.
  copy.GetDict().FindList("list")->front().GetDict().Set("n", 2);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.GetDict().FindList("list")->front().GetDict().FindInt("n"), 1);

  // An integer and a double never compare equal, even for the same number.
  EXPECT_NE(Value(1), Value(1.0));
  // None is its own type and differs from false.
  EXPECT_NE(Value(), Value(false));
  EXPECT_EQ(Value("a"), Value(std::string("a")));
}

TEST(ValuesTest, ListOperationsAndTakes) {
  ListValue list;
  list.Append(1);
  list.Append(false);
  list.Append(std::string("two"));
  list.Append(ListValue());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front().GetInt(), 1);
  EXPECT_TRUE(list.back().is_list());
  // Removing false at index 1 returns an iterator to the next element, "two".
  auto next = list.erase(list.begin() + 1);
  EXPECT_EQ(next->GetString(), "two");
  EXPECT_EQ(list.size(), 3u);

  Value v(std::move(list));
  // TakeList moves the list out of the rvalue Value without copying.
  ListValue taken = std::move(v).TakeList();
  EXPECT_EQ(taken.size(), 3u);
  // After the erase, index 1 holds "two".
  EXPECT_EQ(std::move(taken[1]).TakeString(), "two");
}

}  // namespace
}  // namespace base
