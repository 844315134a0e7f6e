// Intrusive singly linked ring: elements carry their own link field.
#pragma once

class List;

class Listable {
 public:
  Listable() : next(nullptr), owner(nullptr) {}
  virtual ~Listable() {}

  Listable* next;     // following element of the ring; null while in no list
  const List* owner;  // the list that links the element, so that a membership
                      // test does not walk the ring; null while in no list
};

// A list owns its elements and deletes them through the virtual destructor.
class List {
 public:
  List() : _last(nullptr) {}
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  bool empty() const { return _last == nullptr; }
  Listable* first() const { return _last ? _last->next : nullptr; }
  Listable* last() const { return _last; }
  bool inList(const Listable* p) const;
  int elementCount() const;
  Listable* successor(Listable* p) const;
  Listable* predecessor(Listable* p) const;
  void prepend(Listable* p);
  void append(Listable* p);
  void insertAfter(Listable* after, Listable* p);
  Listable* remove(Listable* p);
  void destroy(Listable* p);
  void forEach(void (*f)(Listable* element, void* arg), void* arg);
  Listable* firstThat(bool (*f)(Listable* element, void* arg), void* arg);

 private:
  Listable* _last;  // last element, or null when empty
};
