// The state of a stand-in: never destroyed, so that what the stand-in does
// at exit (writing the state back, after the destructors of static objects)
// finds it. Where the compiler can (T constructed at compile time, as
// libstdc++'s containers are by g++), it is set up before anything runs, so
// that the calls that come before the library's constructors (a sanitizer's
// start-up) find it too.
#pragma once

template <typename T>
union Forever {
  constexpr Forever() : value() {}
  ~Forever() {}
  T value;
};
