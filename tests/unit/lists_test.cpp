#include "common/lists.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

std::vector<int> deleted;  // names of the elements deleted, in order

struct Item : Listable {
  explicit Item(int name) : name(name) {}
  ~Item() override { deleted.push_back(name); }
  int name;
};

int Name(Listable* e) { return e ? static_cast<Item*>(e)->name : 0; }

// The names from first to last, following next pointers around the ring once;
// also checks that the ring closes onto the first element.
std::vector<int> Names(const List& list) {
  std::vector<int> names;
  if (list.empty()) return names;
  Listable* e = list.first();
  do {
    names.push_back(Name(e));
    e = e->next;
  } while (e != list.first() && names.size() < 100);
  EXPECT_EQ(list.last()->next, list.first()) << "the ring does not close onto the first";
  return names;
}

// A list holding items with the given names, first to last.
struct Filled {
  explicit Filled(std::vector<int> names) {
    for (int name : names) list.append(items.emplace_back(new Item(name)));
  }
  Listable* operator[](int i) const { return items[i]; }
  List list;
  std::vector<Item*> items;
};

std::string Pattern(const std::string& condition) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "Assertion failed: " + std::regex_replace(condition, special, R"(\$&)") +
         ", file common/lists\\.cpp, line [0-9]+";
}

TEST(List, SingleElementPointsToItself) {
  List list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(list.last(), nullptr);
  EXPECT_EQ(list.elementCount(), 0);
  Item* item = new Item(1);
  EXPECT_FALSE(list.inList(item));
  list.append(item);
  EXPECT_EQ(list.first(), item);
  EXPECT_EQ(list.last(), item);
  EXPECT_EQ(item->next, item);
  EXPECT_EQ(list.successor(item), nullptr);
  EXPECT_EQ(list.predecessor(item), nullptr);
  EXPECT_EQ(list.elementCount(), 1);
  EXPECT_EQ(list.remove(item), item);
  EXPECT_EQ(item->next, nullptr);
  EXPECT_TRUE(list.empty());
  delete item;
}

TEST(List, LinkingKeepsOrderAndTheRingClosed) {
  List list;
  list.append(new Item(2));
  list.prepend(new Item(1));
  list.append(new Item(4));
  list.insertAfter(list.first()->next, new Item(3));
  EXPECT_EQ(Names(list), (std::vector<int>{1, 2, 3, 4}));
  list.insertAfter(list.last(), new Item(5));
  EXPECT_EQ(Name(list.last()), 5);
  EXPECT_EQ(Names(list), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list.elementCount(), 5);
  EXPECT_EQ(Name(list.successor(list.first())), 2);
  EXPECT_EQ(Name(list.predecessor(list.last())), 4);
  EXPECT_EQ(list.successor(list.last()), nullptr);
  EXPECT_EQ(list.predecessor(list.first()), nullptr);
}

TEST(List, RemovingFromEveryPlace) {
  struct Case {
    const char* name;
    int index;  // of the element removed
    std::vector<int> after;
    int last;
  };
  const Case cases[] = {
      {"the last: its predecessor becomes the last", 3, {1, 2, 3}, 3},
      {"the first: the last stays", 0, {2, 3, 4}, 4},
      {"one in the middle", 2, {1, 2, 4}, 4},
  };
  for (const Case& c : cases) {
    Filled filled({1, 2, 3, 4});
    Listable* removed = filled.list.remove(filled[c.index]);
    EXPECT_EQ(removed, filled[c.index]) << c.name;
    EXPECT_EQ(removed->next, nullptr) << c.name;
    EXPECT_EQ(Names(filled.list), c.after) << c.name;
    EXPECT_EQ(Name(filled.list.last()), c.last) << c.name;
    EXPECT_FALSE(filled.list.inList(removed)) << c.name;
    deleted.clear();
    delete removed;
  }
}

void DestroyIt(Listable* e, void* arg) { static_cast<List*>(arg)->destroy(e); }
void Collect(Listable* e, void* arg) { static_cast<std::vector<int>*>(arg)->push_back(Name(e)); }
bool Even(Listable* e, void*) { return Name(e) % 2 == 0; }
bool Above(Listable* e, void* arg) { return Name(e) > *static_cast<int*>(arg); }

TEST(List, WalksFirstToLast) {
  Filled filled({1, 2, 3, 4});
  std::vector<int> visited;
  filled.list.forEach(Collect, &visited);
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Name(filled.list.firstThat(Even, nullptr)), 2) << "not the first match";
  int limit = 4;
  EXPECT_EQ(filled.list.firstThat(Above, &limit), nullptr);
}

TEST(List, ForEachMayDestroyTheElementItIsGiven) {
  deleted.clear();
  Filled filled({1, 2, 3});
  filled.list.forEach(DestroyIt, &filled.list);
  EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(filled.list.empty());
}

TEST(List, DestructorDeletesFirstToLast) {
  deleted.clear();
  {
    Filled filled({1, 2, 3});
    filled.list.prepend(new Item(0));
  }
  EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ListDeathTest, BrokenPreconditionsAreReported) {
  struct Case {
    const char* condition;
    void (*call)(List& list, List& other);
  };
  static const Case cases[] = {
      {"p && !p->next", [](List& l, List& o) { l.append(o.first()); }},
      {"p && !p->next", [](List& l, List& o) { l.prepend(o.first()); }},
      {"p && !p->next", [](List& l, List&) { l.append(nullptr); }},
      {"p && !p->next", [](List& l, List& o) { l.insertAfter(l.first(), o.first()); }},
      {"after && inList(after)", [](List& l, List& o) { l.insertAfter(o.first(), new Item(9)); }},
      {"p && inList(p)", [](List& l, List& o) { l.successor(o.first()); }},
      {"p && inList(p)", [](List& l, List& o) { l.predecessor(o.first()); }},
      {"p && inList(p)", [](List& l, List& o) { l.remove(o.last()); }},
      {"p && inList(p)", [](List& l, List&) { l.successor(nullptr); }},
      {"p", [](List& l, List&) { l.remove(nullptr); }},
      {"!empty()", [](List&, List&) { List().remove(new Item(9)); }},
      {"!empty()", [](List&, List& o) { List().successor(o.first()); }},
      {"!empty()", [](List&, List&) { List().insertAfter(nullptr, new Item(9)); }},
      {"!empty()", [](List&, List&) { List().forEach(Collect, nullptr); }},
      {"!empty()", [](List&, List&) { List().firstThat(Even, nullptr); }},
      {"f", [](List& l, List&) { l.forEach(nullptr, nullptr); }},
      {"f", [](List& l, List&) { l.firstThat(nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          Filled list({1, 2, 3});
          Filled other({7, 8});
          c.call(list.list, other.list);
        },
        Pattern(c.condition))
        << c.condition;
  }
}

}  // namespace
