// Filling a candidate list does not compile: to its users it is read-only. TORSO_FILL is one
// filling call, or a read of the list, which compiles.
#include <vornalt_torso_kinematics/arm/ik.hpp>

int main() {
  namespace arm = vornalt_torso_kinematics::arm;
  arm::CandidateList list = arm::enumerate_candidates(arm::kDefaultLeft, {0.6, 0.5, 0.6});
  const arm::IkCandidate c{};
  TORSO_FILL;
  return static_cast<int>(list.size() + c.theta_a);
}
