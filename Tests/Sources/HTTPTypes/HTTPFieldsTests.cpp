/*
 * Tests HTTPFields, an ordered list of fields with an index by name. It covers reads by name,
 * cookie splitting, replacing a name's values, equality regardless of how names interleave, and
 * copies that stay unchanged. A randomized run checks the index against a plain model of pairs.
 * Other tests cover threads working on copies that share one storage, partition, description, and
 * the preconditions that end the process. Copies share a storage until one of them changes. The
 * index, a link from each field to the next field of the same name, is built lazily inside that
 * shared storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/HTTPFieldSequence.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/JSONText.h"

using pelk::http_types::HTTPField;
using pelk::http_types::HTTPFields;

namespace {

// The optional is dereferenced unchecked, so only valid name texts may be passed.
HTTPField::Name name(const std::string& text) { return *HTTPField::Name::make(text); }

using Pairs = std::vector<std::pair<std::string, std::string>>;

HTTPFields make(const Pairs& pairs) {
  HTTPFields fields;
  for (const auto& [n, v] : pairs) fields.append(HTTPField(name(n), v));
  return fields;
}

// rawName keeps each field's spelling, so tests can see when a replacement respells a field.
Pairs pairsOf(const HTTPFields& fields) {
  Pairs pairs;
  for (const auto& field : fields) pairs.emplace_back(field.name().rawName(), field.value());
  return pairs;
}

}  // namespace

// value joins a name's values in order with ", ". Lookups ignore case, so "HOST" finds "host". A
// missing name gives nullopt, an empty list and an empty sequence.
TEST(HTTPFields, ReadsByNameJoinAndListInOrder) {
  HTTPFields fields;
  fields.append(HTTPField(HTTPField::Name::accept(), "a"));
  fields.append(HTTPField(HTTPField::Name::host(), "h"));
  fields.append(HTTPField(HTTPField::Name::accept(), "b"));

  EXPECT_EQ(fields.value(name("accept")), "a, b");
  EXPECT_EQ(fields.values(HTTPField::Name::accept()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fields.contains(name("HOST")));
  EXPECT_EQ(fields.value(name("Unknown")), std::nullopt);
  EXPECT_TRUE(fields.values(name("Unknown")).empty());

  std::vector<std::string> walked;
  for (const auto& field : fields.sequence(HTTPField::Name::accept())) walked.push_back(field.value());
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields.sequence(name("Unknown")).begin(), fields.sequence(name("Unknown")).end());
}

// For Cookie, setValue splits on semicolons into one field per part, keeping the empty middle
// part, and value joins them back with "; ". Other names keep the semicolon as part of a single
// value.
TEST(HTTPFields, CookieValuesSplitAndJoinWithSemicolons) {
  HTTPFields fields;
  fields.setValue(HTTPField::Name::cookie(), "a=1; ; b=2");
  EXPECT_EQ(pairsOf(fields), (Pairs{{"Cookie", "a=1"}, {"Cookie", ""}, {"Cookie", "b=2"}}));
  EXPECT_EQ(fields.value(name("cookie")), "a=1; ; b=2");

  fields.setValue(HTTPField::Name::accept(), "x; y");
  EXPECT_EQ(fields.values(HTTPField::Name::accept()), (std::vector<std::string>{"x; y"}));
}

// From A1, B2, A3, setValue(A, "x") puts x in the first A's place and drops the second A.
// setValues(a, p, q, r) then puts p in that place, spelled "a", and appends q and r at the end.
// nullopt removes every field of the name.
TEST(HTTPFields, ReplacingANameKeepsPlacesDropsSurplusAndAppendsTheRest) {
  HTTPFields fields = make({{"A", "1"}, {"B", "2"}, {"A", "3"}});
  fields.setValue(name("A"), "x");
  EXPECT_EQ(pairsOf(fields), (Pairs{{"A", "x"}, {"B", "2"}}));

  fields.setValues(name("a"), {"p", "q", "r"});
  EXPECT_EQ(pairsOf(fields), (Pairs{{"a", "p"}, {"B", "2"}, {"a", "q"}, {"a", "r"}}));

  fields.setValue(name("A"), std::nullopt);
  EXPECT_EQ(pairsOf(fields), (Pairs{{"B", "2"}}));
}

// Fields are equal when each name has the same values in the same order, however the names
// interleave. Order within one name counts, as do repeats, while the case of names does not.
// Hashes are compared only for the equal pairs.
TEST(HTTPFields, EqualityIgnoresOrderAcrossNamesAndHashesAlike) {
  struct Case {
    Pairs left;
    Pairs right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {{{"A", "1"}, {"B", "2"}}, {{"B", "2"}, {"A", "1"}}, true},
      {{{"A", "1"}, {"B", "2"}, {"A", "3"}, {"C", "4"}}, {{"C", "4"}, {"A", "1"}, {"A", "3"}, {"B", "2"}}, true},
      {{{"Accept", "x"}}, {{"accept", "x"}}, true},
      {{}, {}, true},
      {{{"A", "1"}, {"A", "2"}}, {{"A", "2"}, {"A", "1"}}, false},
      {{{"A", "1"}}, {{"A", "1"}, {"A", "1"}}, false},
      {{{"A", "1"}}, {{"B", "1"}}, false},
      {{{"A", "1"}, {"B", "1"}}, {{"A", "1"}, {"C", "1"}}, false},
  };
  for (const auto& c : cases) {
    const HTTPFields left = make(c.left);
    const HTTPFields right = make(c.right);
    EXPECT_EQ(left == right, c.equal);
    EXPECT_EQ(right == left, c.equal);
    if (c.equal) {
      EXPECT_EQ(left.hashValue(), right.hashValue());
    }
  }
}

TEST(HTTPFields, ACopyIsUnchangedByChangesToTheOriginal) {
  HTTPFields original = make({{"A", "1"}, {"B", "2"}, {"A", "3"}});
  // Trace of the original: append gives A1 B2 A3 A4; set(1) gives A1 C5 A3 A4; setValue(B) finds
  // no B and appends, giving A1 C5 A3 A4 B6; remove(0) leaves C5 A3 A4 B6. The sequence taken
  // before these changes still yields 1 then 3.
  const HTTPFields copy = original;
  // The copy's index is built in the storage both share, before the original changes.
  ASSERT_EQ(copy.value(name("A")), "1, 3");

  const auto sequence = original.sequence(name("A"));
  original.append(HTTPField(name("A"), "4"));
  original.set(1, HTTPField(name("C"), "5"));
  original.setValue(name("B"), "6");
  original.remove(0);

  EXPECT_EQ(pairsOf(copy), (Pairs{{"A", "1"}, {"B", "2"}, {"A", "3"}}));
  EXPECT_EQ(copy.value(name("A")), "1, 3");
  EXPECT_EQ(copy.value(name("B")), "2");
  EXPECT_EQ(pairsOf(original), (Pairs{{"C", "5"}, {"A", "3"}, {"A", "4"}, {"B", "6"}}));
  std::vector<std::string> walked;
  for (const auto& field : sequence) walked.push_back(field.value());
  EXPECT_EQ(walked, (std::vector<std::string>{"1", "3"}));
}

TEST(HTTPFields, TheIndexStaysCurrentThroughEveryKindOfChange) {
  // Every by-name read is checked against a plain scan of the fields after each change, so a
  // stale link or a missed index drop shows up as a wrong answer.
  const std::vector<std::string> names = {"A", "b", "C", "a", "B"};
  // The fixed seed makes every run take the same steps.
  std::mt19937 random(20240611);
  // pick(bound) returns a value in 0..bound-1 and needs a bound of at least 1.
  const auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  HTTPFields fields;
  Pairs model;
  int counter = 0;
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  for (int step = 0; step < 2000; ++step) {
    const std::string n = names[pick(names.size())];
    const std::string v = std::to_string(counter++);
    // A copy is taken each step to check that no change ever reaches an earlier copy.
    const HTTPFields before = fields;
    const Pairs modelBefore = model;
    // On an empty model only cases 0 to 2 are drawn, since the others pick an existing index with
    // pick(model.size()).
    switch (pick(model.empty() ? 3 : 9)) {
      case 0:
        fields.append(HTTPField(name(n), v));
        model.emplace_back(n, v);
        break;
      case 1: {
        // pick(3) asks for 0 to 2 values. With none, setValues removes every field of the name.
        std::vector<std::string> values(pick(3));
        for (auto& value : values) value = std::to_string(counter++);
        fields.setValues(name(n), values);
        // The model follows the replacement rule: matching fields take the new values in place,
        // respelled as n, surplus matches are dropped and leftover values are appended.
        std::size_t k = 0;
        Pairs next;
        for (auto& [fn, fv] : model) {
          if (lower(fn) != lower(n)) {
            next.emplace_back(fn, fv);
          } else if (k < values.size()) {
            next.emplace_back(n, values[k++]);
          }
        }
        for (; k < values.size(); ++k) next.emplace_back(n, values[k]);
        model = next;
        break;
      }
      case 2: {
        const std::size_t at = pick(model.size() + 1);
        fields.insert(at, HTTPField(name(n), v));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {n, v});
        break;
      }
      case 3: {
        const std::size_t at = pick(model.size());
        fields.set(at, HTTPField(name(n), v));
        model[at] = {n, v};
        break;
      }
      case 4: {
        const std::size_t at = pick(model.size());
        fields.remove(at);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
      case 5: {
        const std::size_t i = pick(model.size());
        const std::size_t j = pick(model.size());
        fields.swapAt(i, j);
        std::swap(model[i], model[j]);
        break;
      }
      case 6: {
        const std::string target = lower(n);
        fields.removeAll([&](const HTTPField& field) { return field.name().canonicalName() == target; });
        std::erase_if(model, [&](const auto& pair) { return lower(pair.first) == target; });
        break;
      }
      case 7: {
        // first lies in 0..size and last in first..size, so the range can be empty, which makes
        // this step a plain insert.
        const std::size_t first = pick(model.size() + 1);
        const std::size_t last = first + pick(model.size() - first + 1);
        const std::vector<HTTPField> replacement = {HTTPField(name(n), v)};
        fields.replaceSubrange(first, last, replacement);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first),
                    model.begin() + static_cast<std::ptrdiff_t>(last));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(first), {n, v});
        break;
      }
      case 8:
        fields.setValue(name(n), std::nullopt);
        std::erase_if(model, [&](const auto& pair) { return lower(pair.first) == lower(n); });
        break;
    }
    ASSERT_EQ(pairsOf(fields), model) << "step " << step;
    ASSERT_EQ(pairsOf(before), modelBefore) << "the copy changed at step " << step;
    // The probes include "A" and "a", and "b" and "B", so a chain must join fields whose names
    // differ only in case.
    for (const auto& probe : names) {
      std::vector<std::string> expected;
      for (const auto& [fn, fv] : model) {
        if (lower(fn) == lower(probe)) expected.push_back(fv);
      }
      ASSERT_EQ(fields.values(name(probe)), expected) << "step " << step << " name " << probe;
    }
  }
}

TEST(HTTPFields, CopiesOnOtherThreadsBuildTheSharedIndexOnce) {
  // Inserting before the end drops the index, so every copy below shares a storage whose index
  // is still to be built; each thread's first by-name read races to build it.
  HTTPFields fields = make({{"B", "0"}});
  // The 200 inserts at the front alternate between C and A. The expected answer is taken before
  // the final insert drops the index again.
  for (int i = 0; i < 200; ++i) fields.insert(0, HTTPField(name(i % 2 ? "A" : "C"), std::to_string(i)));
  const std::vector<std::string> expected = fields.values(name("A"));
  fields.insert(0, HTTPField(name("C"), "x"));
  std::vector<std::thread> readers;
  std::vector<std::vector<std::string>> seen(4);
  for (auto& result : seen) {
    // Each thread gets its own copy through the lambda capture, so all four share one storage with
    // no index yet.
    readers.emplace_back([copy = fields, &result] { result = copy.values(name("A")); });
  }
  for (auto& reader : readers) reader.join();
  for (const auto& result : seen) EXPECT_EQ(result, expected);
}

TEST(HTTPFields, ACopyChangedWhileAnotherCopyBuildsTheSharedIndex) {
  // One thread builds the links of the shared storage while another copies that storage for its
  // own change: the copy must not read links half written.
  HTTPFields fields = make({{"B", "0"}});
  for (int i = 0; i < 200; ++i) fields.insert(0, HTTPField(name(i % 2 ? "A" : "C"), std::to_string(i)));
  const std::vector<std::string> expected = fields.values(name("A"));
  fields.insert(0, HTTPField(name("C"), "x"));
  std::vector<std::string> read;
  std::thread reader([copy = fields, &read] { read = copy.values(name("A")); });
  // The writer's append gives its copy a storage of its own, so its new A is seen only there.
  std::thread writer([copy = fields]() mutable {
    copy.append(HTTPField(name("A"), "new"));
    EXPECT_EQ(copy.values(name("A")).back(), "new");
  });
  reader.join();
  writer.join();
  EXPECT_EQ(read, expected);
}

TEST(HTTPFields, TwoThreadsEachChangeTheirOwnCopy) {
  // The other thread lets go of the shared storage after copying it; this thread then finds the
  // storage its own and changes it in place. Nothing else orders the two threads (the flag only
  // times them), so the storage's hand-over must do it.
  for (int round = 0; round < 20; ++round) {
    HTTPFields fields = make({{"A", "1"}, {"B", "2"}});
    std::atomic<bool> copied{false};
    std::thread other([copy = fields, &copied]() mutable {
      copy.append(HTTPField(name("C"), "3"));
      copied.store(true, std::memory_order_relaxed);
      EXPECT_EQ(pairsOf(copy), (Pairs{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
    });
    while (!copied.load(std::memory_order_relaxed)) std::this_thread::yield();
    fields.set(0, HTTPField(name("A"), "changed"));
    other.join();
    EXPECT_EQ(pairsOf(fields), (Pairs{{"A", "changed"}, {"B", "2"}}));
  }
}

TEST(HTTPFields, PartitionMovesMatchingFieldsBehindTheOthers) {
  HTTPFields fields = make({{"A", "1"}, {"B", "2"}, {"A", "3"}, {"C", "4"}});
  // partition returns the index of the first matching field. Non-matching fields come first: with
  // A, B, A, C the two A fields end at indices 2 and 3.
  const std::size_t pivot =
      fields.partition([](const HTTPField& field) { return field.name().canonicalName() == "a"; });
  ASSERT_EQ(pivot, 2u);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name().canonicalName() == "a", i >= pivot);
  }
  // The index must still find both A fields after they have moved.
  EXPECT_EQ(fields.values(name("A")).size(), 2u);
}

TEST(HTTPFields, DescriptionListsEachFieldWithItsLink) {
  const HTTPFields fields = make({{"A", "1"}, {"A", "2"}});
  // The first A links to index 1, the next A. The second, the last of its name, shows 65535, one
  // above maxCount.
  EXPECT_EQ(fields.description(), "[(field: A: 1, next: 1), (field: A: 2, next: 65535)]");
}

TEST(HTTPFieldsDeathTest, PreconditionsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // unchecked is used to build a pseudo field, which append, insert and set each refuse.
  const HTTPField pseudo =
      HTTPField::unchecked(*HTTPField::Name::parsed(":path"), pelk::http_types::ISOLatin1String("/"));
  HTTPFields fields = make({{"A", "1"}});
  EXPECT_DEATH(fields.append(pseudo), "pseudo header field");
  EXPECT_DEATH(fields.insert(0, pseudo), "pseudo header field");
  EXPECT_DEATH(fields.set(0, pseudo), "pseudo header field");
  // With a single field, index 1 is out of range for both reading and set.
  EXPECT_DEATH((void)fields[1], "out of range");
  EXPECT_DEATH(fields.set(1, HTTPField(name("A"), "1")), "out of range");
}

TEST(HTTPFieldsDeathTest, The65535thFieldStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HTTPField field(name("A"), "1");
  HTTPFields fields;
  // maxCount is 65534. Filling to the limit must succeed, and the index must still find every
  // field, before the next append or insert ends the process.
  fields.reserve(HTTPFields::maxCount);
  for (std::size_t i = 0; i < HTTPFields::maxCount; ++i) fields.append(field);
  ASSERT_EQ(fields.size(), 65534u);
  ASSERT_EQ(fields.values(name("A")).size(), 65534u);
  EXPECT_DEATH(fields.append(field), "at most 65,534 fields");
  EXPECT_DEATH(fields.insert(0, field), "at most 65,534 fields");
}
