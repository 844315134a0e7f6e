#include "common/lists.h"

#include "base/messages.h"

List::~List() {
  while (!empty()) destroy(first());
}

// Every linking operation records the list in the element and remove clears
// it, so membership is one comparison: the checks of successor, predecessor
// and insertAfter cost nothing, and walking a list stays linear.
bool List::inList(const Listable* p) const { return p && p->owner == this; }

int List::elementCount() const {
  if (!_last) return 0;
  int n = 0;
  const Listable* e = _last;
  do {
    ++n;
    e = e->next;
  } while (e != _last);
  return n;
}

Listable* List::successor(Listable* p) const {
  KASSERT(!empty());
  KASSERT(p && inList(p));
  return p == _last ? nullptr : p->next;
}

Listable* List::predecessor(Listable* p) const {
  KASSERT(!empty());
  KASSERT(p && inList(p));
  Listable* e = first();
  if (p == e) return nullptr;
  for (;;) {
    if (e->next == p) return e;
    if (e == _last) return nullptr;
    e = e->next;
  }
}

void List::prepend(Listable* p) {
  KASSERT(p && !p->next);
  p->owner = this;
  if (!_last) {
    p->next = p;
    _last = p;
  } else {
    p->next = _last->next;
    _last->next = p;
  }
}

void List::append(Listable* p) {
  prepend(p);
  _last = p;
}

void List::insertAfter(Listable* after, Listable* p) {
  KASSERT(!empty());
  KASSERT(p && !p->next);
  KASSERT(after && inList(after));
  p->owner = this;
  p->next = after->next;
  after->next = p;
  if (after == _last) _last = p;
}

Listable* List::remove(Listable* p) {
  KASSERT(!empty());
  KASSERT(p);
  if (p == _last) {
    if (p->next == p) {
      _last = nullptr;
    } else {
      Listable* before = predecessor(p);
      before->next = p->next;
      _last = before;
    }
  } else if (p == _last->next) {
    _last->next = p->next;
  } else {
    Listable* tmp = predecessor(p);
    KASSERT(tmp != 0);
    tmp->next = p->next;
  }
  p->next = nullptr;
  p->owner = nullptr;
  return p;
}

void List::destroy(Listable* p) { delete remove(p); }

void List::forEach(void (*f)(Listable* element, void* arg), void* arg) {
  KASSERT(!empty());
  KASSERT(f);
  Listable* e = first();
  while (e) {
    Listable* n = successor(e);
    f(e, arg);
    e = n;
  }
}

Listable* List::firstThat(bool (*f)(Listable* element, void* arg), void* arg) {
  KASSERT(!empty());
  KASSERT(f);
  for (Listable* e = first(); e; e = successor(e)) {
    if (f(e, arg)) return e;
  }
  return nullptr;
}
