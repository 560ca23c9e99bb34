// The solvers' side of the bounded lists of ik.hpp: filling them in place. A header of the
// library's own (not installed): to everyone else the lists are read-only.
#pragma once

#include <cstddef>

#include <vornalt_torso_kinematics/arm/ik.hpp>

namespace vornalt_torso_kinematics::arm {

struct ListFilling {
  // The next free entry, for a value written in place and kept by commit(); an entry left
  // uncommitted is written over by the next one. The list must not be full.
  template <typename T, std::size_t N>
  static T& slot(BoundedList<T, N>& list) {
    return list.items_[list.size_];
  }
  template <typename T, std::size_t N>
  static void commit(BoundedList<T, N>& list) {
    ++list.size_;
  }
  // Appends `value`; false, with the list unchanged, when it is full.
  template <typename T, std::size_t N>
  static bool push_back(BoundedList<T, N>& list, const T& value) {
    if (list.size_ == N) return false;
    list.items_[list.size_++] = value;
    return true;
  }
};

}  // namespace vornalt_torso_kinematics::arm
