// Inverse kinematics of a spherical 5-bar arm, closed form: from a target orientation, and
// from a pointing direction alone, with every joint pair that points along it. Pure functions:
// no state, no exceptions, and no allocation (the lists hold at most four entries in place).
#pragma once

#include <cstddef>
#include <optional>

#include <vornalt_torso_kinematics/arm/fk.hpp>
#include <vornalt_torso_kinematics/arm/geometry.hpp>
#include <vornalt_torso_kinematics/core/types.hpp>

namespace vornalt_torso_kinematics::arm {

// A candidate is accepted when its rotation (or pointing direction) lies strictly closer than
// this to the target.
inline constexpr double kCandidateTolerance = 1e-6;

// One candidate joint pair and the forward kinematics of the arm at that pair.
struct IkCandidate {
  double theta_a;  // radians, straight from atan2
  double theta_b;  // radians, straight from atan2
  FkSolution solution;
};

// At most N values held in place, in the order a solver found them; read-only to its users,
// and filled by the solvers alone.
template <typename T, std::size_t N>
class BoundedList {
 public:
  static constexpr std::size_t kCapacity = N;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entry i, for i below size().
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }

 private:
  friend struct ListFilling;  // the solvers' side, in a header of the library's own
  T items_[N];
  std::size_t size_ = 0;
};

// The candidates for one pointing direction, in the order of the tip choices
// (+1, +1), (+1, -1), (-1, +1), (-1, -1).
using CandidateList = BoundedList<IkCandidate, 4>;

// The distinct joint pairs that point along one direction, in candidate order.
using PointingSolutions = BoundedList<JointPair, CandidateList::kCapacity>;

// The joint pairs whose input-arm tips lie at arc coupler_arc from the unit direction v3,
// each with its forward kinematics; those where the loop does not close are left out. A
// candidate need not point along v3: the arm's branch may close its loop at the mirror image
// of v3 across the great circle through the tips, so callers check every candidate's result.
CandidateList enumerate_candidates(const SphericalLinkGeometry& geometry, const Vec3& v3);

// Every distinct joint pair whose pointing direction lies within kCandidateTolerance of v3
// normalised (v3 of any length above 1e-12), in candidate order; none when unreachable.
PointingSolutions pointing_solutions(const SphericalLinkGeometry& geometry, const Vec3& v3);

// The joint pair whose end-effector rotation is r_target (within kCandidateTolerance), or
// nothing when the orientation is not reachable.
std::optional<JointPair> inverse_kinematics(const SphericalLinkGeometry& geometry,
                                            const Mat3& r_target);

// The one of pointing_solutions(geometry, v3) nearest to `near` when given, else the one of
// smallest norm; nothing when there is none.
std::optional<JointPair> inverse_kinematics_from_direction(const SphericalLinkGeometry& geometry,
                                                           const Vec3& v3,
                                                           const std::optional<JointPair>& near);

// inverse_kinematics_from_direction(geometry, v3s[i], near) into out[i] for each i below count,
// `near` being nears[i], or nothing when nears is null: the same pairs, bit for bit, with the
// terms that come from the geometry alone computed once for all the directions.
void inverse_kinematics_from_directions(const SphericalLinkGeometry& geometry, const Vec3* v3s,
                                        const JointPair* nears, std::size_t count,
                                        std::optional<JointPair>* out);

}  // namespace vornalt_torso_kinematics::arm
